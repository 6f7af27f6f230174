// What a TV checks in a package before it installs it: the archive reads,
// signature1.xml (the distributor signature) verifies with xmlsec1 against
// the trusted CA file at the TV's clock, every reference digest matches,
// every file is covered by a reference, and the distributor certificate
// names this TV's DUID as a "URN:tizen:deviceid=" alternative name; then
// author-signature.xml, which must cover every file but the two signatures,
// verifies under its own certificate's key with every reference digest.
#pragma once

#include <string>

#include "testing/tvsim/options.h"
#include "testing/tvsim/wire.h"

namespace tvsim {

struct verdict {
  std::string failureLine;  // empty when the package would install
  std::string detail;       // why, for the packet log
};

verdict checkPackage(const bytes& package, const options& o);

// The DUID this TV reports: --device-duid, else its "0 getduid" output
// trimmed, else its duid-gadget output trimmed.
std::string deviceDUID(const options& o);

}  // namespace tvsim
