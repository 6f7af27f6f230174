// Whether the distributor certificate that the certificate service issued
// can make an installable package. A TV accepts it only when the embedded
// CA issued it (the TV checks the chain up to its own copy of that CA) and
// when it carries the key the package is signed with. A CA that Samsung
// replaced, under the same name or another, would otherwise show only as a
// refused install after the whole push.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace dorvel::signer {

// The first sentence of every refusal; the reason follows on the next line.
inline constexpr std::string_view issuedCertUnusable =
    "Samsung'dan gelen izin bu sürümle kullanılamıyor (sertifika yetkilisi değişmiş olabilir). "
    "Dorvel TV Kurulum'un yeni sürümünü indirin.";

// Checks the issued certificate (`certPem`, its first PEM certificate)
// against the CA certificate (`caPem`) and the request it answers
// (`csrPem`): the issuer is the CA's subject, the signature verifies with
// the CA's public key, and the public key is the request's. On a refusal
// the error is issuedCertUnusable, a line feed and the reason. Pure.
std::expected<void, std::string> checkIssuedCert(std::string_view certPem, std::string_view caPem,
                                                 std::string_view csrPem);

// The one certificate of the service's answer: its first PEM certificate
// block, from its BEGIN line to its END line, line ends made LF and one
// LF after it; text before and after it is not part of it (a CA appended
// after it, say). Empty when the answer holds no complete block. What the
// checks below verify and what the re-signer writes into the package.
std::string firstCertificatePEM(std::string_view answer);

// Refusal of a certificate for other TVs; the details follow on the next line.
inline constexpr std::string_view certNotForThisTV =
    "Samsung'dan gelen izin bu TV için verilmemiş; TV bu izinle kurmaz.";

// The certificate's device ids (its "URN:tizen:deviceid=" subject
// alternative names) include `duid`, compared exactly. Otherwise
// certNotForThisTV, a line feed, and the ids it names. Pure.
std::expected<void, std::string> checkCertDeviceID(std::string_view certPem, std::string_view duid);

}  // namespace dorvel::signer
