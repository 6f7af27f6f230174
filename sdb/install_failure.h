// What a failed install's output says about the cause, as far as it decides
// what may be done next: an uninstall deletes the user's copy of the app
// with its settings and sign-ins, so it is offered only where the TV names
// another author's copy as the obstacle.
#pragma once

#include <string_view>

namespace dorvel::sdb {

enum class installTrouble {
  other,             // nothing known: one more whole attempt, never an uninstall
  anotherCopy,       // the TV names another author's copy: only removing it cures that
  certificateChain,  // <-3>, <-2>: the certificate is not for this TV or CA
  notYetValid,       // <-7>: the TV's clock is before the certificate's start
  expired,           // the certificate's end lies behind the TV's clock
  // Any other "Check certificate error … <-N>": the TV's signature checker
  // refused the package itself; the same package is refused again.
  certificateRefused,
  noSpace,           // [116]: the TV has no room for the package
  // No install ran: the TV refused the push with its reason, or its screen
  // is locked. Pushing again at once meets the same answer.
  pushRefused,
  screenLocked,
  pushCeiling,  // the push ran into its ceiling: another one would take as long
  badPackage,   // empty or not a ZIP archive: never pushed
};

// The trouble that a failed install output names. Texts as TVs print them:
// "install failed[118, -11], reason: Author certificate not match :" and
// "… Package with the same id and different certificate has been already
// installed" (another copy; nothing else counts as proof of one, not
// "[118012]" nor a bare -11 or -12); "… Check certificate error : :Invalid
// certificate chain with certificate in signature.:<-3>", "…:<-7>" and the
// other codes of the signature checker; "download failed[116]".
installTrouble classifyInstallOutput(std::string_view output);

// The N of the signature checker's "Check certificate error … <-N>", 0 when
// the output holds none.
int certificateErrorCode(std::string_view output);

// The English name of the trouble, for the log.
std::string_view troubleName(installTrouble t);

}  // namespace dorvel::sdb
