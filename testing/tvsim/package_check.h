// What a TV checks in a package before it installs it.
#pragma once

#include <string>

#include "testing/tvsim/options.h"
#include "testing/tvsim/wire.h"

namespace tvsim {

// Empty when the package would install; otherwise the failure line a TV
// prints, e.g. "install failed[118, -12], reason: Check certificate error : ...".
std::string checkPackage(const bytes& package, const options& o);

}  // namespace tvsim
