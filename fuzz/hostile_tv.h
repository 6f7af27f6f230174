// A hostile TV for the fuzz targets: a loopback listener whose every
// accepted connection is sent the same bytes, whatever the client says,
// while everything the client writes is read and thrown away. Once the
// bytes are out the TV stops sending (half close), so the client meets the
// end of the stream instead of its deadline.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace dorvel::fuzz {

class hostileTV {
 public:
  hostileTV();  // listens on 127.0.0.1, an ephemeral port; aborts on failure
  ~hostileTV();
  hostileTV(const hostileTV&) = delete;
  hostileTV& operator=(const hostileTV&) = delete;

  std::uint16_t port() const { return port_; }

  // Serves up to `connections` connections with `bytes` on a thread of its
  // own. Call finish() before the next start().
  void start(std::string_view bytes, int connections);
  // Stops taking connections (the client may have needed fewer than
  // offered) and waits until the one being served has ended.
  void finish();

 private:
  void serve(int connections);

  int listener_ = -1;
  int stop_[2] = {-1, -1};  // a byte in stop_[1] ends serve() between connections
  std::uint16_t port_ = 0;
  std::string bytes_;
  std::thread thread_;
};

}  // namespace dorvel::fuzz
