// The simulated Samsung services: the account service's sign-in page and
// the distributor-certificate service, with switches that make them fail
// the way the real ones do.
#pragma once

#include <boost/beast/http.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "pki.h"

namespace samsungsim {

namespace http = boost::beast::http;
using request = http::request<http::string_body>;
using response = http::response<http::string_body>;

// What the services do; changed at start from the command line and later
// through "/sim/config". Every member is read and written under `mu`.
struct settings {
  std::string token = "sim-access-token-7f3a9c";
  std::string userId = "simuser01";
  std::string email = "kurulum.test@example.com";
  // ok, no-email (the redirect lacks inputEmailID), wrong-token (a token the
  // certificate service refuses), never (the sign-in page never redirects).
  std::string signin = "ok";
  // ok, 401, 500, slow (answers ok after slowSeconds), json200 (status 200
  // with a JSON body and no certificate).
  std::string distributors = "ok";
  int slowSeconds = 60;
  // Who issues the certificate: ok (the CA of --ca-*), other-ca (a CA of
  // another name), same-name-ca (a CA under the same name as --ca-* with a
  // key of its own, as a re-issued CA), other-key (the right CA, but for a
  // key other than the request's).
  std::string issue = "ok";
  int signins = 0;  // redirects sent
  int issued = 0;   // certificates issued
};

class services {
 public:
  explicit services(issuer distributorCA) : ca_(std::move(distributorCA)) {}

  // Applies "name=value" switches (the keys of "/sim/config"); false with
  // `why` filled on an unknown key or value.
  bool configure(const std::map<std::string, std::string>& values, std::string& why);

  response handle(const request& req);

 private:
  response signin(const request& req);
  response distributors(const request& req);
  response config(const request& req);

  // The issuer and subject key of `mode` (settings::issue); the stand-ins
  // are made on first use and kept.
  std::expected<std::string, std::string> issueAs(const std::string& mode, const std::string& csr);

  issuer ca_;
  std::mutex mu_;
  settings s_;
  std::mutex standInsMu_;
  std::optional<issuer> otherCA_, sameNameCA_;
  keyPtr otherKey_;
};

// Splits a query or form text into decoded pairs (first occurrence wins).
std::map<std::string, std::string> parseForm(std::string_view text);

// Percent-encodes every byte but the unreserved ones.
std::string escape(std::string_view s);

}  // namespace samsungsim
