/*
 * Finds the cause of a failed install by searching the TV's output for known texts, then says
 * whether an uninstall may help and how the log names the cause.
 */
#include "sdb/install_failure.h"

namespace dorvel::sdb {
namespace {

bool has(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

}  // namespace

installTrouble classifyInstallOutput(std::string_view out) {
  // The certificate's own verdicts first: they are certain, while "-11"
  // could stand in a reason's text.
  if (has(out, "expired")) return installTrouble::expired;
  // Must come after the expired test: the text of an expired certificate can carry <-7> as well.
  if (has(out, "not valid yet") || has(out, "<-7>")) return installTrouble::notYetValid;
  if (has(out, "<-3>") || has(out, "<-2>")) return installTrouble::certificateChain;
  if (has(out, "[116]")) return installTrouble::noSpace;
  if (has(out, "Author certificate not match") || has(out, "same id and different certificate") ||
      has(out, "[118012]") || has(out, ", -11]") || has(out, "[-11]"))
    return installTrouble::anotherCopy;
  // Empty and unknown output ends up here, and uninstallMayCure accepts it.
  return installTrouble::other;
}

bool uninstallMayCure(installTrouble t) {
  return t == installTrouble::anotherCopy || t == installTrouble::other;
}

std::string_view troubleName(installTrouble t) {
  // With no default, compilers can warn when a new enumerator has no name here.
  switch (t) {
    case installTrouble::anotherCopy: return "another copy installed";
    case installTrouble::certificateChain: return "certificate chain refused";
    case installTrouble::notYetValid: return "certificate not valid yet";
    case installTrouble::expired: return "certificate expired";
    case installTrouble::noSpace: return "no free space";
    case installTrouble::pushRefused: return "push refused";
    case installTrouble::screenLocked: return "screen locked";
    case installTrouble::other: break;
  }
  return "unknown";
}

}  // namespace dorvel::sdb
