// What a failed install's output says about the cause, as far as it decides
// what may be done next: an uninstall deletes the user's copy of the app
// with its settings and sign-ins, so it runs only where it can help.
#pragma once

#include <string_view>

namespace dorvel::sdb {

enum class installTrouble {
  other,             // nothing known: the old uninstall-and-retry stays
  anotherCopy,       // a copy by another author is in the way: uninstalling cures it
  certificateChain,  // <-3>, <-2>: the certificate is not for this TV or CA
  notYetValid,       // <-7>: the TV's clock is before the certificate's start
  expired,           // the certificate's end lies behind the TV's clock
  noSpace,           // [116]: the TV has no room for the package
  // No install ran: the TV refused the push with its reason, or its screen
  // is locked. Pushing again at once meets the same answer.
  pushRefused,
  screenLocked,
};

// The trouble that a failed install output names. Texts as TVs print them,
// e.g. "install failed[118, -11], reason: Author certificate not match :",
// "… Package with the same id and different certificate has been already
// installed", "install failed[118012]" (another copy); "… Invalid
// certificate chain with certificate in signature.:<-3>"; "… Certificate in
// signature is not valid yet.:<-7>"; "… is expired …"; "download
// failed[116]".
installTrouble classifyInstallOutput(std::string_view output);

// Whether an uninstall and a second install may cure the trouble.
bool uninstallMayCure(installTrouble t);

// The English name of the trouble, for the log.
std::string_view troubleName(installTrouble t);

}  // namespace dorvel::sdb
