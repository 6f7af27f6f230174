#include "testing/tvsim/package_check.h"

namespace tvsim {

std::string checkPackage(const bytes&, const options&) { return ""; }

}  // namespace tvsim
