#include "sdb/install_failure.h"

namespace dorvel::sdb {
namespace {

bool has(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

}  // namespace

int certificateErrorCode(std::string_view out) {
  const std::size_t at = out.find("Check certificate error");
  if (at == std::string_view::npos) return 0;
  // The code closes the checker's reason: the first "<-digits>" after it.
  for (std::size_t i = out.find("<-", at); i != std::string_view::npos; i = out.find("<-", i + 2)) {
    std::size_t j = i + 2;
    int n = 0;
    while (j < out.size() && out[j] >= '0' && out[j] <= '9' && n < 1000) n = n * 10 + (out[j++] - '0');
    if (j > i + 2 && j < out.size() && out[j] == '>') return n;
  }
  return 0;
}

installTrouble classifyInstallOutput(std::string_view out) {
  // Only the TV's own words for another author's copy are proof of one;
  // they come with -11 or -12, and the "same id" text may also stand inside
  // a "Check certificate error".
  if (has(out, "Author certificate not match") || has(out, "same id and different certificate"))
    return installTrouble::anotherCopy;
  // The signature checker's verdicts, keyed on its code: an uninstall cures
  // no refused signature.
  if (const int code = certificateErrorCode(out); code != 0) {
    if (has(out, "expired")) return installTrouble::expired;
    if (code == 7 || has(out, "not valid yet")) return installTrouble::notYetValid;
    if (code == 3 || code == 2) return installTrouble::certificateChain;
    return installTrouble::certificateRefused;
  }
  if (has(out, "expired")) return installTrouble::expired;
  if (has(out, "not valid yet")) return installTrouble::notYetValid;
  if (has(out, "[116]")) return installTrouble::noSpace;
  return installTrouble::other;
}

std::string_view troubleName(installTrouble t) {
  switch (t) {
    case installTrouble::anotherCopy: return "another author's copy installed";
    case installTrouble::certificateChain: return "certificate chain refused";
    case installTrouble::notYetValid: return "certificate not valid yet";
    case installTrouble::expired: return "certificate expired";
    case installTrouble::certificateRefused: return "package signature refused";
    case installTrouble::noSpace: return "no free space";
    case installTrouble::pushRefused: return "push refused";
    case installTrouble::screenLocked: return "screen locked";
    case installTrouble::pushCeiling: return "push ceiling reached";
    case installTrouble::badPackage: return "not a package";
    case installTrouble::other: break;
  }
  return "unknown";
}

}  // namespace dorvel::sdb
