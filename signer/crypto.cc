/*
 * Signs data, encodes bytes as Base64 and turns OpenSSL failures into text. signSHA512 reports a
 * failed OpenSSL call through opensslError, which reads the calling thread's error queue and so
 * must run right after the failure, on the same thread. base64 is independent of both.
 */
#include "signer/crypto.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

namespace dorvel::signer {
namespace {

struct mdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string opensslError(std::string_view what) {
  std::string out(what);
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    out += ": ";
    out += buf;
  }
  // Drops the later entries too, so the next failure does not report a stale cause.
  ERR_clear_error();
  return out;
}

std::expected<std::string, std::string> signSHA512(EVP_PKEY* key, std::string_view data) {
  // The null test must come first, as the type query needs a key.
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    return std::unexpected(std::string("signing failed: an RSA private key is required"));
  }
  std::unique_ptr<EVP_MD_CTX, mdCtxDeleter> ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
  // The order matters: the init call fills pctx, which the padding call then uses.
  if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha512(), nullptr, key) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) {
    return std::unexpected(opensslError("signing failed"));
  }
  std::size_t len = 0;
  // With a null buffer this only reports the maximum size, 256 bytes for a 2048-bit key.
  if (EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    return std::unexpected(opensslError("signing failed"));
  }
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return std::unexpected(opensslError("signing failed"));
  }
  // The second call stores the real length, which may be below that maximum.
  sig.resize(len);
  return sig;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock takes an int length; split huge inputs on 3-byte bounds.
  std::size_t in = 0, at = 0;
  // A multiple of 3 keeps padding out of the middle, and both this size and its 2^30 output
  // characters fit an int.
  constexpr std::size_t chunk = 3 * (1u << 28);
  while (in < bytes.size()) {
    std::size_t n = std::min(chunk, bytes.size() - in);
    at += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                        reinterpret_cast<const unsigned char*>(bytes.data() + in), static_cast<int>(n)));
    in += n;
  }
  out.resize(at);
  return out;
}

}  // namespace dorvel::signer
