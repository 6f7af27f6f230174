// The request parser the server reads with, set up with its caps, and the
// same parse over bytes in memory (for the fuzz target and tests).
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <string_view>

#include "net/request.h"

namespace dorvel::net {

using requestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// The read buffer of one connection: it never grows beyond the head cap, so a
// head, a chunk-size line or a trailer that does not end within it fails the
// read instead of growing memory.
inline boost::beast::flat_buffer connectionBuffer() { return boost::beast::flat_buffer(headLimit); }

// Sets the head cap and leaves the body uncapped (the server stops reading
// it at its own cap).
void configure(requestParser& p);

// The request line and headers of a parsed head.
httpRequest requestOf(const requestParser& p);

// True for a parse error that the peer's bytes caused (as opposed to the
// connection ending or timing out).
bool framingError(const boost::system::error_code& ec);

// One request parsed from `bytes` as the server would parse it, with a body
// cap of `bodyLimit`. `status` is 0 when the handler would run (then
// `request` is what it would see), otherwise the refusal the peer gets.
// `status` is -1 when the bytes end before the request would be handled.
struct parsed {
  int status = 0;
  httpRequest request;
};
parsed parseBuffered(std::string_view bytes, std::size_t bodyLimit,
                     const std::vector<std::string>& allowedHosts);

}  // namespace dorvel::net
