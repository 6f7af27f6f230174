#include "net/request.h"

#include <boost/beast/http.hpp>

namespace dorvel::net {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string_view> httpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::string_view httpRequest::host() const { return header("Host").value_or(""); }

std::string_view httpRequest::path() const {
  std::string_view t(target);
  return t.substr(0, t.find('?'));
}

std::size_t headSize(const httpRequest& req) {
  // "METHOD SP target SP HTTP/1.1 CRLF", "name: value CRLF" each, CRLF.
  std::size_t n = req.method.size() + req.target.size() + 12 + 2;
  for (const auto& [k, v] : req.headers) n += k.size() + v.size() + 4;
  return n;
}

namespace {

std::string_view trimBlanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// A body whose length the two ends could read differently is refused: a
// Transfer-Encoding whose last coding is not chunked leaves the length to
// the closing of the connection (which a request cannot use), and one beside
// a Content-Length lets a front and a back end split the bytes at different
// places.
int framingRefusal(const httpRequest& req) {
  bool coded = false, length = false;
  std::string_view last;
  for (const auto& [k, v] : req.headers) {
    if (equalFold(k, "Content-Length")) length = true;
    if (!equalFold(k, "Transfer-Encoding")) continue;
    coded = true;
    std::string_view codings(v);
    auto comma = codings.rfind(',');
    std::string_view tail = trimBlanks(comma == codings.npos ? codings : codings.substr(comma + 1));
    if (!tail.empty() || comma == codings.npos) last = tail;
  }
  if (!coded) return 0;
  if (length || !equalFold(last, "chunked")) return 400;
  return 0;
}

}  // namespace

int headRefusal(const httpRequest& req, const std::vector<std::string>& allowedHosts) {
  // The read buffer bounds the request line and the header lines each; the
  // cap holds for both together.
  if (headSize(req) > headLimit) return 431;
  // Two Host headers let a front check one and a handler read the other.
  int hosts = 0;
  for (const auto& h : req.headers) hosts += equalFold(h.first, "Host");
  if (hosts > 1) return 400;
  if (int r = framingRefusal(req)) return r;
  if (allowedHosts.empty()) return 0;
  // An absolute-form target names the host it is meant for; HTTP/1.1 lets it
  // override the Host header, so it must pass the same allow-list.
  std::string_view t(req.target);
  std::size_t scheme = t.find("://");
  if (t.starts_with("/") || t == "*" || scheme == std::string_view::npos) return 0;
  std::string_view authority = t.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  for (const auto& h : allowedHosts) {
    if (equalFold(authority, h)) return 0;
  }
  return 403;
}

int oversizeRefusal(bool requestLineEnded) { return requestLineEnded ? 431 : 414; }

std::string refusalAnswer(int status) {
  namespace http = boost::beast::http;
  std::string reason(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status))));
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + std::to_string(status) +
         " " + reason;
}

}  // namespace dorvel::net
