#include "signer/cert_request.h"

#include "signer/issued_cert.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "dorvel/settings.h"

namespace dorvel::signer {
namespace {

constexpr const char* signInRejected =
    "Samsung girişiniz doğrulanamadı. Tekrar deneyip Samsung hesabınızla yeniden giriş yapın.";
// The values are put into the form as they are: a line break in one of them
// could open a form part of its own, so such values never leave the program.
constexpr const char* lineBreakInCredentials =
    "Samsung girişinden gelen bilgiler geçersiz (satır sonu içeriyor). Tekrar deneyip Samsung "
    "hesabınızla yeniden giriş yapın.";

// The service answered with a certificate no trusted root vouches for. The
// service itself never does that: something on this computer or its network
// (a security program or a company proxy reading HTTPS) sits in between.
// The page tells this apart from a service that is down by this text.
constexpr std::string_view untrustedServer =
    "Samsung sertifika sunucusunun güvenlik sertifikasına bu bilgisayar güvenmiyor; bağlantıya araya giren bir "
    "program ya da ağ karışıyor olabilir: ";

// OpenSSL's verdicts (X509_V_ERR_*) for a chain that leads to no trusted
// root; an expired or not yet valid certificate, or one for another name,
// is another fault.
bool untrustedIssuer(long verdict, std::string_view text) {
  constexpr long unableToGetIssuer = 2, depthZeroSelfSigned = 18, selfSignedInChain = 19,
                 unableToGetIssuerLocally = 20, unableToVerifyLeaf = 21;
  switch (verdict) {
    case unableToGetIssuer:
    case depthZeroSelfSigned:
    case selfSignedInChain:
    case unableToGetIssuerLocally:
    case unableToVerifyLeaf:
      return true;
    default:
      break;
  }
  // A TLS library that leaves the verdict out still names it.
  for (std::string_view words : {"unable to get local issuer certificate", "self signed certificate",
                                 "self-signed certificate", "unable to get issuer certificate"}) {
    if (text.find(words) != std::string_view::npos) return true;
  }
  return false;
}

struct curlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct slistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A certificate is a few kilobytes. An answer far beyond that is not one,
// and reading it whole would let the service fill the memory.
constexpr std::size_t maxAnswer = 1 << 20;

struct answer {
  std::string body;
  bool tooLong = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* a = static_cast<answer*>(user);
  const std::size_t n = size * count;
  if (n > maxAnswer - a->body.size()) {
    a->tooLong = true;
    return 0;  // makes the client stop reading
  }
  a->body.append(data, n);
  return n;
}

// Sets the options of one transfer in order and keeps the first refusal.
// A libcurl older than an option (CURLOPT_PROTOCOLS_STR came with 7.85)
// answers CURLE_UNKNOWN_OPTION, one that rejects a value another code;
// either way the transfer must not run without the rule the option holds.
class transferOptions {
 public:
  explicit transferOptions(CURL* c) : curl_(c) {}

  template <class T>
  void set(CURLoption option, const char* name, T value) {
    if (!refusal_.empty()) return;
    const CURLcode rc = curl_easy_setopt(curl_, option, value);
    if (rc != CURLE_OK) refusal_ = std::string("HTTP client refused ") + name + ": " + curl_easy_strerror(rc);
  }

  // Empty while every option was taken.
  const std::string& refusal() const { return refusal_; }

 private:
  CURL* curl_;
  std::string refusal_;
};

std::string serviceError(long status, const std::string& detail) {
  return "Samsung sertifika sunucusu hatası (HTTP " + std::to_string(status) + "): " + detail;
}

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

void part(std::string& body, const char* name, const std::string& value) {
  body += "--*****\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Disposition: form-data; name=";
  body += name;
  body += "\r\n\r\n";
  body += value;
  body += "\r\n";
}

}  // namespace

std::string certRequestBody(const std::string& accessToken, const std::string& userID,
                            const std::string& csrPem) {
  std::string body;
  body.reserve(csrPem.size() + accessToken.size() + userID.size() + 700);
  part(body, "access_token", accessToken);
  part(body, "user_id", userID);
  part(body, "privilege_level", "Public");
  part(body, "developer_type", "Individual");
  part(body, "platform", "VD");
  body += "--*****\r\n";
  body += "Content-Disposition: form-data; name=csr; filename=distributor.csr; "
          "filename*=utf-8''distributor.csr\r\n\r\n";
  body += csrPem;
  body += "\r\n--*****--\r\n";
  return body;
}

certService productionCertService() {
  return certService{std::string("https://") + settings::certHost, "", std::chrono::seconds(40)};
}

std::expected<std::string, std::string> fetchDistributorCert(const std::string& accessToken,
                                                             const std::string& userID,
                                                             const std::string& csrPem) {
  return fetchDistributorCertFrom(productionCertService(), accessToken, userID, csrPem);
}

std::expected<std::string, std::string> fetchDistributorCertFrom(const certService& service,
                                                                 const std::string& accessToken,
                                                                 const std::string& userID,
                                                                 const std::string& csrPem) {
  if (hasLineBreak(accessToken) || hasLineBreak(userID)) {
    return std::unexpected(std::string(lineBreakInCredentials));
  }
  // curl_global_init is not thread-safe; a function-local static runs it once.
  static const CURLcode ready = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (ready != CURLE_OK) {
    return std::unexpected(std::string("HTTP client could not be set up: ") + curl_easy_strerror(ready));
  }

  std::unique_ptr<CURL, curlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string("HTTP client could not be created"));
  const std::string body = certRequestBody(accessToken, userID, csrPem);
  const std::string url = service.baseURL + "/apis/v3/distributors";
  std::unique_ptr<curl_slist, slistDeleter> headers(
      curl_slist_append(nullptr, (std::string("Content-Type: ") + certRequestContentType).c_str()));
  if (!headers) return std::unexpected(std::string("HTTP client could not be created"));
  answer response;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  transferOptions options(curl.get());
#define DORVEL_SET(option, value) options.set(option, #option, value)
  DORVEL_SET(CURLOPT_URL, url.c_str());
  DORVEL_SET(CURLOPT_NOSIGNAL, 1L);
  DORVEL_SET(CURLOPT_POST, 1L);
  DORVEL_SET(CURLOPT_POSTFIELDS, body.data());
  DORVEL_SET(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  DORVEL_SET(CURLOPT_HTTPHEADER, headers.get());
  DORVEL_SET(CURLOPT_TIMEOUT_MS, static_cast<long>(service.timeout.count()));
  DORVEL_SET(CURLOPT_FOLLOWLOCATION, 1L);
  DORVEL_SET(CURLOPT_MAXREDIRS, 10L);
  // The form carries the access token: it goes over HTTPS only, redirects
  // included.
  DORVEL_SET(CURLOPT_PROTOCOLS_STR, "https");
  DORVEL_SET(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  DORVEL_SET(CURLOPT_SSL_VERIFYPEER, 1L);
  DORVEL_SET(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!service.caBundle.empty()) DORVEL_SET(CURLOPT_CAINFO, service.caBundle.c_str());
  DORVEL_SET(CURLOPT_WRITEFUNCTION, collect);
  DORVEL_SET(CURLOPT_WRITEDATA, &response);
  DORVEL_SET(CURLOPT_ERRORBUFFER, errorBuffer);
#undef DORVEL_SET
  if (!options.refusal().empty()) return std::unexpected(options.refusal());

  CURL* c = curl.get();
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  const bool success = status >= 200 && status <= 299;
  if (response.tooLong) {
    if (status == 401) return std::unexpected(std::string(signInRejected));
    return std::unexpected(serviceError(status, "yanıt çok uzun (1 MiB sınırı aşıldı)"));
  }
  if (rc != CURLE_OK) {
    // A body cut short after the status arrived still counts as read, but a
    // cut-off certificate is no certificate: that stays a transport failure.
    const bool answered = status != 0 && !success && (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR);
    if (!answered) {
      std::string text = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc);
      if (rc == CURLE_PEER_FAILED_VERIFICATION) {
        long verdict = 0;
        curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verdict);
        if (untrustedIssuer(verdict, text)) return std::unexpected(std::string(untrustedServer) + "POST " + url + ": " + text);
      }
      return std::unexpected("POST " + url + ": " + text);
    }
  }

  if (status == 401) return std::unexpected(std::string(signInRejected));
  // The answer is read once, here: its first certificate is what the
  // checks verify and what goes into the package, whatever else came.
  if (success) {
    if (std::string pem = firstCertificatePEM(response.body); !pem.empty()) return pem;
  }
  return std::unexpected(serviceError(status, response.body));
}

}  // namespace dorvel::signer
