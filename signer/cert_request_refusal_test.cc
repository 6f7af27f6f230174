// The certificate request when libcurl refuses one of its options: an older
// libcurl does not know CURLOPT_PROTOCOLS_STR (before 7.85) and answers
// CURLE_UNKNOWN_OPTION; the request must then fail with that text instead of
// running without the rule the option holds.
//
// The stand-in: this file defines curl_easy_setopt for the whole test
// program, so the request's calls come here first. It refuses the one option
// a test names and hands every other call to the real libcurl, which it finds
// behind itself with dlsym(RTLD_NEXT).
#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <gtest/gtest.h>

#include "signer/cert_request.h"
#include "signer/https_server_test.h"
#include "signer/test_util.h"

namespace {

// The option the stand-in refuses; -1: none.
std::atomic<int> refusedOption{-1};

using setoptFunc = CURLcode (*)(CURL*, CURLoption, ...);

setoptFunc realSetopt() {
  static const setoptFunc real = reinterpret_cast<setoptFunc>(dlsym(RTLD_NEXT, "curl_easy_setopt"));
  return real;
}

}  // namespace

// The parentheses keep curl.h's type-checking macro of the same name away.
extern "C" CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
  if (option == refusedOption.load()) return CURLE_UNKNOWN_OPTION;
  const setoptFunc real = realSetopt();
  if (real == nullptr) return CURLE_FAILED_INIT;
  // The option's number tells the type of its one argument, as libcurl
  // itself reads it.
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = real(handle, option, va_arg(ap, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    rc = real(handle, option, va_arg(ap, curl_off_t));
  } else {
    // Object, function and blob pointers travel alike.
    rc = real(handle, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

namespace dorvel::signer {
namespace {

using namespace testing;
using namespace std::chrono_literals;

const std::string csrPem = "-----BEGIN CERTIFICATE REQUEST-----\nMIIB\n-----END CERTIFICATE REQUEST-----\n";
const std::string certPem = "-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----\n";

class RefusedOption : public ::testing::Test {
 protected:
  void TearDown() override { refusedOption = -1; }

  std::unique_ptr<httpsTestServer> server = std::make_unique<httpsTestServer>(
      (pkiDir() / "localhost.crt").string(), (pkiDir() / "localhost.key").string(),
      [](const httpRequest&) { return httpResponse{200, certPem, {}, false}; });

  certService service() const { return {server->url(), (pkiDir() / "https-ca.crt").string(), 20s}; }
};

// Without a refusal the stand-in is invisible: the request goes through.
TEST_F(RefusedOption, NoneRefusedTheRequestGoesThrough) {
  auto got = fetchDistributorCertFrom(service(), "T", "U", csrPem);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, certPem);
}

// Whichever option is refused, nothing is sent and the error names the
// option and carries libcurl's own text.
TEST_F(RefusedOption, EveryOptionOfTheRequestIsChecked) {
  const struct {
    CURLoption option;
    const char* name;
  } cases[] = {
      {CURLOPT_URL, "CURLOPT_URL"},
      {CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL"},
      {CURLOPT_POST, "CURLOPT_POST"},
      {CURLOPT_POSTFIELDS, "CURLOPT_POSTFIELDS"},
      {CURLOPT_POSTFIELDSIZE_LARGE, "CURLOPT_POSTFIELDSIZE_LARGE"},
      {CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER"},
      {CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS"},
      {CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION"},
      {CURLOPT_MAXREDIRS, "CURLOPT_MAXREDIRS"},
      {CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR"},
      {CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR"},
      {CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER"},
      {CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST"},
      {CURLOPT_CAINFO, "CURLOPT_CAINFO"},
      {CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION"},
      {CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA"},
      {CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER"},
  };
  for (const auto& c : cases) {
    refusedOption = c.option;
    auto got = fetchDistributorCertFrom(service(), "T", "U", csrPem);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(),
              std::string("HTTP client refused ") + c.name + ": An unknown option was passed in to libcurl");
  }
  EXPECT_EQ(server->connections(), 0);
}

// The real libcurl refuses a value too: an address longer than its input
// limit (8,000,000 bytes).
TEST_F(RefusedOption, TheRealLibcurlRefusesAnOverlongAddress) {
  certService s = service();
  s.baseURL += "/" + std::string(8'000'000, 'a');
  auto got = fetchDistributorCertFrom(s, "T", "U", csrPem);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "HTTP client refused CURLOPT_URL: A libcurl function was given a bad argument");
  EXPECT_EQ(server->connections(), 0);
}

}  // namespace
}  // namespace dorvel::signer
