#include "main/about.h"

#include <sys/utsname.h>

#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif

#include "dorvel/settings.h"

namespace dorvel {

namespace {

std::string systemName([[maybe_unused]] const utsname& u) {
#if defined(__APPLE__)
  // The kernel's release (24.1.0) is not the number users know (15.1).
  char product[64] = {};
  std::size_t size = sizeof product - 1;
  if (sysctlbyname("kern.osproductversion", product, &size, nullptr, 0) == 0) return std::string("macOS ") + product;
  return "macOS";
#else
  return std::string(u.sysname) + " " + u.release;
#endif
}

}  // namespace

std::string appInfo() {
  std::string out = std::string("Dorvel TV Kurulum ") + settings::version;
  utsname u{};
  if (uname(&u) != 0) return out;
  return out + ", " + systemName(u) + " (" + u.machine + ")";
}

}  // namespace dorvel
