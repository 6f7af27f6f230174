// A responseWriter that keeps the answer in memory, for driving the wizard's
// handlers without a socket.
#pragma once

#include <string>
#include <string_view>

#include "net/http_server.h"

namespace dorvel::fuzz {

class memoryWriter : public net::responseWriter {
 public:
  int status = 200;
  std::string body;
  void setHeader(std::string_view, std::string_view) override {}
  void removeHeader(std::string_view) override {}
  void writeHead(int s) override { status = s; }
  void write(std::string_view bytes) override { body.append(bytes); }
  // Cannot stream: the event route answers 500 "no stream".
  std::shared_ptr<net::streamHandle> stream(net::streamOptions) override { return nullptr; }
};

}  // namespace dorvel::fuzz
