// One HTTP request as a handler sees it, and the rules a request head must
// meet before any handler sees it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvel::net {

// The most bytes of a request line plus headers; the same cap bounds a
// chunk-size line and the trailers.
inline constexpr std::size_t headLimit = 16384;

struct httpRequest {
  std::string method;  // as sent, letter case kept ("POST", "post")
  std::string target;  // exactly as on the request line, still percent-encoded
  int version = 11;    // 10 or 11
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;          // at most the server's body cap
  bool bodyComplete = true;  // false when the body went on past the cap or ended early

  // The first value of a header, matched without regard to letter case.
  std::optional<std::string_view> header(std::string_view name) const;
  // The Host header, or "" when absent.
  std::string_view host() const;
  // The target up to the first '?' (not decoded).
  std::string_view path() const;
};

// ASCII comparison without regard to letter case.
bool equalFold(std::string_view a, std::string_view b);

// The bytes of a parsed head: its request line and header lines as sent
// (less any blanks around header values).
std::size_t headSize(const httpRequest& req);

// The refusal a parsed head earns before any handler runs, or 0: 431 for a
// head over headLimit in all, 400 for more than one Host header, 400 for a
// Transfer-Encoding whose last coding is not "chunked" or that comes with a
// Content-Length, 403 for an absolute-form target ("http://h/…")
// whose host is not one of `allowedHosts` (not checked when that is empty).
int headRefusal(const httpRequest& req, const std::vector<std::string>& allowedHosts);

// The refusal of a head that outgrew headLimit: 414 when the request line
// itself never ended within it, else 431.
int oversizeRefusal(bool requestLineEnded);

// The status line and a short plain-text body for a refusal sent without a
// handler; the connection closes after it.
std::string refusalAnswer(int status);

}  // namespace dorvel::net
