#include "main/startplace.h"

#include <sys/statvfs.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>
#endif

namespace dorvel {

bool outsideApplications(std::string_view executablePath, bool readOnlyVolume) {
  if (readOnlyVolume) return true;
  // Gatekeeper runs a quarantined app that was not moved from a randomised
  // folder, /private/var/folders/…/AppTranslocation/<UUID>/d/<name>.app.
  if (executablePath.find("/AppTranslocation/") != std::string_view::npos) return true;
  // Disk images and every other volume but the start-up disk mount there.
  return executablePath.starts_with("/Volumes/");
}

bool startedOutsideApplications() {
#if defined(__APPLE__)
  std::uint32_t size = 0;
  (void)_NSGetExecutablePath(nullptr, &size);
  std::vector<char> path(size + 1, '\0');
  if (size == 0 || _NSGetExecutablePath(path.data(), &size) != 0) return false;
  struct statvfs fs{};
  bool readOnly = ::statvfs(path.data(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
  return outsideApplications(path.data(), readOnly);
#else
  return false;
#endif
}

}  // namespace dorvel
