#include "net/parser.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cstring>

namespace dorvel::net {

namespace http = boost::beast::http;

void configure(requestParser& p) {
  p.header_limit(static_cast<std::uint32_t>(headLimit));
  p.body_limit(boost::none);
}

httpRequest requestOf(const requestParser& p) {
  const auto& msg = p.get();
  httpRequest req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  req.version = static_cast<int>(msg.version());
  for (const auto& f : msg) req.headers.emplace_back(f.name_string(), f.value());
  return req;
}

bool framingError(const boost::system::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::need_buffer && ec != http::error::need_more;
}

parsed parseBuffered(std::string_view bytes, std::size_t bodyLimit,
                     const std::vector<std::string>& allowedHosts) {
  boost::beast::flat_buffer buf = connectionBuffer();
  requestParser p;
  configure(p);
  // Feeds the bytes the way the socket would: as much as the buffer takes.
  auto feed = [&]() -> bool {
    if (bytes.empty() || buf.size() >= buf.max_size()) return false;
    std::size_t n = std::min(bytes.size(), buf.max_size() - buf.size());
    auto into = buf.prepare(n);
    std::memcpy(into.data(), bytes.data(), n);
    buf.commit(n);
    bytes.remove_prefix(n);
    return true;
  };
  parsed out;
  boost::system::error_code ec;
  while (!p.is_header_done()) {
    if (buf.size() > 0) {
      buf.consume(p.put(buf.data(), ec));
      if (ec == http::error::need_more) ec = {};
      if (ec) break;
      if (p.is_header_done()) break;
    }
    if (!feed()) {
      if (buf.size() >= buf.max_size()) {
        out.status = oversizeRefusal(!p.get().target().empty() || std::string_view(static_cast<const char*>(buf.data().data()), buf.size()).find('\n') != std::string_view::npos);
      } else {
        out.status = -1;
      }
      return out;
    }
  }
  if (ec == http::error::header_limit) {
    out.status = oversizeRefusal(!p.get().target().empty() || std::string_view(static_cast<const char*>(buf.data().data()), buf.size()).find('\n') != std::string_view::npos);
    return out;
  }
  if (ec) {
    out.status = 400;
    return out;
  }
  out.request = requestOf(p);
  if (int r = headRefusal(out.request, allowedHosts)) {
    out.status = r;
    return out;
  }
  char chunk[8192];
  std::string& body = out.request.body;
  while (!p.is_done() && body.size() < bodyLimit) {
    std::size_t want = std::min(sizeof chunk, bodyLimit - body.size());
    p.get().body().data = chunk;
    p.get().body().size = want;
    std::size_t used = buf.size() > 0 ? p.put(buf.data(), ec) : 0;
    buf.consume(used);
    if (ec == http::error::need_buffer || ec == http::error::need_more) ec = {};
    body.append(chunk, want - p.get().body().size);
    if (ec) {
      out.status = 400;
      return out;
    }
    if (used == 0) {
      // A line of chunk framing or a trailer that outgrew the buffer.
      if (buf.size() >= buf.max_size()) {
        out.status = 400;
        return out;
      }
      if (!feed()) {
        // The peer stopped sending: the handler runs with what came.
        out.request.bodyComplete = false;
        return out;
      }
    }
  }
  out.request.bodyComplete = p.is_done();
  return out;
}

}  // namespace dorvel::net
