#include "routes.h"

#include <cctype>
#include <chrono>
#include <thread>

namespace samsungsim {
namespace {

constexpr std::string_view signinPath = "/mobile/account/check.do";
constexpr std::string_view distributorsPath = "/apis/v3/distributors";
constexpr std::string_view boundary = "*****";
const char* const wrongSignin = R"({"code":301,"message":"Either userid or accesstoken is incorrect"})";

response reply(const request& req, http::status status, std::string contentType, std::string body) {
  response res{status, req.version()};
  res.set(http::field::server, "samsungsim");
  res.set(http::field::content_type, contentType);
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

response jsonError(const request& req, http::status status, int code, const std::string& message) {
  std::string quoted;
  for (char c : message) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
  }
  return reply(req, status, "application/json;charset=UTF-8",
               "{\"code\":" + std::to_string(code) + ",\"message\":\"" + quoted + "\"}");
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string page(std::string_view title, std::string_view inner) {
  return "<!doctype html><html lang=\"tr\"><head><meta charset=\"utf-8\"><title>" + std::string(title) +
         "</title></head><body>" + std::string(inner) + "</body></html>";
}

// The multipart form exactly as the installer sends it; `fields` are the
// five text fields in order, then the request's PEM text.
std::string expectedForm(const std::string (&fields)[5], const std::string& csr) {
  static const char* const names[5] = {"access_token", "user_id", "privilege_level", "developer_type", "platform"};
  std::string b;
  for (int i = 0; i < 5; ++i) {
    b += "--*****\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Disposition: form-data; name=";
    b += names[i];
    b += "\r\n\r\n" + fields[i] + "\r\n";
  }
  b += "--*****\r\nContent-Disposition: form-data; name=csr; filename=distributor.csr; "
       "filename*=utf-8''distributor.csr\r\n\r\n";
  b += csr + "\r\n--*****--\r\n";
  return b;
}

// Reads the six parts by their delimiters; the caller then rebuilds the
// body from them and compares byte for byte.
bool splitForm(const std::string& body, std::string (&fields)[5], std::string& csr, std::string& why) {
  const std::string delim = "\r\n--" + std::string(boundary);
  std::size_t pos = 0;
  for (int i = 0; i < 5; ++i) {
    auto start = body.find("\r\n\r\n", pos);
    if (start == std::string::npos) {
      why = "form part " + std::to_string(i + 1) + " has no header end";
      return false;
    }
    start += 4;
    auto end = body.find(delim, start);
    if (end == std::string::npos) {
      why = "form part " + std::to_string(i + 1) + " is not closed";
      return false;
    }
    fields[i] = body.substr(start, end - start);
    pos = end + 2;
  }
  auto start = body.find("\r\n\r\n", pos);
  auto end = body.rfind(delim + "--");
  if (start == std::string::npos || end == std::string::npos || end < start + 4) {
    why = "csr part is missing";
    return false;
  }
  csr = body.substr(start + 4, end - start - 4);
  return true;
}

}  // namespace

std::string escape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::map<std::string, std::string> parseForm(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    auto amp = text.find('&');
    auto pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = unescape(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : unescape(pair.substr(eq + 1));
    out.emplace(std::move(key), std::move(value));
  }
  return out;
}

bool services::configure(const std::map<std::string, std::string>& values, std::string& why) {
  std::lock_guard lock(mu_);
  settings next = s_;
  for (const auto& [k, v] : values) {
    if (k == "signin") {
      if (v != "ok" && v != "no-email" && v != "wrong-token" && v != "never") {
        why = "signin must be ok, no-email, wrong-token or never";
        return false;
      }
      next.signin = v;
    } else if (k == "distributors") {
      if (v != "ok" && v != "401" && v != "403" && v != "429" && v != "500" && v != "slow" && v != "json200") {
        why = "distributors must be ok, 401, 403, 429, 500, slow or json200";
        return false;
      }
      next.distributors = v;
    } else if (k == "issue") {
      if (v != "ok" && v != "other-ca" && v != "same-name-ca" && v != "other-key" && v != "with-ca" &&
          v != "text-before" && v != "other-duid") {
        why = "issue must be ok, other-ca, same-name-ca, other-key, with-ca, text-before or other-duid";
        return false;
      }
      next.issue = v;
    } else if (k == "slow") {
      try {
        next.slowSeconds = std::stoi(v);
      } catch (const std::exception&) {
        why = "slow must be a number of seconds";
        return false;
      }
    } else if (k == "token") {
      next.token = v;
    } else if (k == "userId") {
      next.userId = v;
    } else if (k == "email") {
      next.email = v;
    } else {
      why = "unknown setting " + k;
      return false;
    }
  }
  s_ = next;
  return true;
}

response services::handle(const request& req) {
  std::string_view target = req.target();
  std::string_view path = target.substr(0, target.find('?'));
  if (path == signinPath) return signin(req);
  if (path == distributorsPath) return distributors(req);
  if (path == "/sim/config") return config(req);
  return reply(req, http::status::not_found, "text/plain; charset=utf-8", "not found\n");
}

response services::config(const request& req) {
  std::string_view target = req.target();
  auto q = target.find('?');
  auto values = parseForm(q == std::string_view::npos ? std::string_view{} : target.substr(q + 1));
  for (auto& [k, v] : parseForm(req.body())) values.emplace(k, v);
  std::string why;
  if (!configure(values, why)) return reply(req, http::status::bad_request, "text/plain; charset=utf-8", why + "\n");
  std::lock_guard lock(mu_);
  return reply(req, http::status::ok, "application/json",
               "{\"signin\":\"" + s_.signin + "\",\"distributors\":\"" + s_.distributors +
                   "\",\"issue\":\"" + s_.issue + "\",\"slow\":" + std::to_string(s_.slowSeconds) + ",\"signins\":" + std::to_string(s_.signins) +
                   ",\"issued\":" + std::to_string(s_.issued) + "}\n");
}

response services::signin(const request& req) {
  std::string_view target = req.target();
  auto q = target.find('?');
  auto params = parseForm(q == std::string_view::npos ? std::string_view{} : target.substr(q + 1));
  bool posted = req.method() == http::verb::post;
  if (posted) {
    for (auto& [k, v] : parseForm(req.body())) params.insert_or_assign(k, v);
  } else if (req.method() != http::verb::get) {
    return reply(req, http::status::method_not_allowed, "text/plain; charset=utf-8", "GET or POST only\n");
  }

  // The installer's sign-in address: fixed service id, action, token
  // marker and a loopback redirect.
  const std::pair<const char*, const char*> fixed[] = {
      {"serviceID", "r869bvim1m"}, {"actionID", "StartOAuth2"}, {"accessToken", "Y"}};
  for (auto [key, want] : fixed) {
    if (params[key] != want) {
      return reply(req, http::status::bad_request, "text/plain; charset=utf-8",
                   std::string("bad or missing ") + key + "\n");
    }
  }
  const std::string& redirect = params["redirect_uri"];
  if (!redirect.starts_with("http://localhost:") && !redirect.starts_with("http://127.0.0.1:")) {
    return reply(req, http::status::bad_request, "text/plain; charset=utf-8", "redirect_uri is not registered\n");
  }

  bool signingIn = (posted && !params["password"].empty()) || !params["signin"].empty();
  if (!signingIn) {
    std::string hidden;
    for (const char* key : {"serviceID", "actionID", "accessToken", "redirect_uri"}) {
      hidden += "<input type=\"hidden\" name=\"" + std::string(key) + "\" value=\"" + htmlEscape(params[key]) + "\">";
    }
    return reply(req, http::status::ok, "text/html; charset=utf-8",
                 page("Samsung Account",
                      "<h1>Samsung Account</h1><form method=\"post\" action=\"" + std::string(signinPath) + "\">" +
                          hidden +
                          "<input type=\"email\" name=\"email\" placeholder=\"E-posta\">"
                          "<input type=\"password\" name=\"password\" placeholder=\"Parola\">"
                          "<button type=\"submit\">Oturum aç</button></form>"));
  }

  std::unique_lock lock(mu_);
  std::string mode = params["sim"].empty() ? s_.signin : params["sim"];
  std::string token = s_.token;
  std::string user = s_.userId;
  std::string email = params["email"].empty() ? s_.email : params["email"];
  if (mode == "never") {
    lock.unlock();
    return reply(req, http::status::ok, "text/html; charset=utf-8",
                 page("Samsung Account", "<p>Oturum açılıyor, lütfen bekleyin…</p>"));
  }
  if (mode == "wrong-token") {
    token = "expired-" + token;
  } else if (mode != "ok" && mode != "no-email") {
    return reply(req, http::status::bad_request, "text/plain; charset=utf-8", "unknown sim switch\n");
  }
  ++s_.signins;
  lock.unlock();

  std::string location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&") +
                         "access_token=" + escape(token) + "&userId=" + escape(user);
  if (mode != "no-email") location += "&inputEmailID=" + escape(email);
  response res = reply(req, http::status::found, "text/html; charset=utf-8",
                       page("Samsung Account", "<a href=\"" + htmlEscape(location) + "\">devam</a>"));
  res.set(http::field::location, location);
  return res;
}

std::expected<std::string, std::string> services::issueAs(const std::string& mode, const std::string& csr) {
  if (mode == "ok") return issueDistributor(ca_, csr);
  // The certificate the TV would take, with the issuing CA after it, or
  // with lines of text before it.
  if (mode == "with-ca" || mode == "text-before") {
    auto pem = issueDistributor(ca_, csr);
    if (!pem) return pem;
    if (mode == "with-ca") return *pem + toPem(ca_.cert.get());
    return "Issued certificate:\nsubject=CN=TizenSDK\n" + *pem;
  }
  if (mode == "other-duid") return issueDistributor(ca_, csr, nullptr, "1.0#ANOTHERTVDUID");
  std::lock_guard lock(standInsMu_);
  if (mode == "other-key") {
    if (!otherKey_) {
      auto key = newRSAKey();
      if (!key) return std::unexpected(key.error());
      otherKey_ = std::move(*key);
    }
    return issueDistributor(ca_, csr, otherKey_.get());
  }
  std::optional<issuer>& ca = mode == "other-ca" ? otherCA_ : sameNameCA_;
  if (!ca) {
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(
        mode == "other-ca" ? X509_NAME_new() : X509_NAME_dup(X509_get_subject_name(ca_.cert.get())),
        &X509_NAME_free);
    if (!name) return std::unexpected(sslError());
    if (mode == "other-ca") {
      X509_NAME_add_entry_by_txt(name.get(), "O", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>("Samsung simulator"), -1, -1, 0);
      X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>("Another Distributor CA"), -1, -1, 0);
    }
    auto made = mintCA(name.get());
    if (!made) return std::unexpected(made.error());
    ca = std::move(*made);
  }
  return issueDistributor(*ca, csr);
}

response services::distributors(const request& req) {
  if (req.method() != http::verb::post) return jsonError(req, http::status::method_not_allowed, 405, "POST only");
  if (req[http::field::content_type] != "multipart/form-data; boundary=\"*****\"") {
    return jsonError(req, http::status::bad_request, 400,
                     "unexpected Content-Type: " + std::string(req[http::field::content_type]));
  }
  if (req.chunked() || req.find(http::field::content_length) == req.end()) {
    return jsonError(req, http::status::bad_request, 400, "the form must come with a Content-Length");
  }
  std::string fields[5];
  std::string csr;
  std::string why;
  if (!splitForm(req.body(), fields, csr, why)) return jsonError(req, http::status::bad_request, 400, why);
  if (expectedForm(fields, csr) != req.body()) {
    return jsonError(req, http::status::bad_request, 400, "the form is not laid out byte for byte as expected");
  }
  if (fields[2] != "Public" || fields[3] != "Individual" || fields[4] != "VD") {
    return jsonError(req, http::status::bad_request, 400, "privilege_level, developer_type or platform is wrong");
  }

  std::unique_lock lock(mu_);
  std::string mode = s_.distributors;
  std::string issueMode = s_.issue;
  int slow = s_.slowSeconds;
  bool known = fields[0] == s_.token && fields[1] == s_.userId;
  lock.unlock();

  if (mode == "slow") std::this_thread::sleep_for(std::chrono::seconds(slow));
  if (mode == "401" || !known) {
    return reply(req, http::status::unauthorized, "application/json;charset=UTF-8", wrongSignin);
  }
  if (mode == "403") return jsonError(req, http::status::forbidden, 403, "Forbidden");
  if (mode == "429") return jsonError(req, http::status::too_many_requests, 429, "Too Many Requests");
  if (mode == "500") return jsonError(req, http::status::internal_server_error, 500, "Internal Server Error");
  if (mode == "json200") {
    return reply(req, http::status::ok, "application/json;charset=UTF-8", R"({"code":0,"message":"accepted"})");
  }
  auto cert = issueAs(issueMode, csr);
  if (!cert) return jsonError(req, http::status::bad_request, 400, cert.error());
  lock.lock();
  ++s_.issued;
  lock.unlock();
  return reply(req, http::status::ok, "text/plain;charset=UTF-8", *cert);
}

}  // namespace samsungsim
