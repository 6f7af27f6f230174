#include "main/startplace.h"

#include <gtest/gtest.h>

namespace dorvel {
namespace {

TEST(OutsideApplications, DiskImagesVolumesAndTranslocatedCopies) {
  const std::string exe = "Dorvel TV Kurulum.app/Contents/MacOS/Dorvel TV Kurulum";
  struct {
    const char* what;
    std::string path;
    bool readOnly;
    bool want;
  } cases[] = {
      {"Applications", "/Applications/" + exe, false, false},
      {"the user's Applications", "/Users/ayse/Applications/" + exe, false, false},
      {"Downloads, moved out of the image", "/Users/ayse/Downloads/" + exe, false, false},
      {"the mounted disk image", "/Volumes/Dorvel TV Kurulum/" + exe, true, true},
      {"a writable external disk still has to be ejected", "/Volumes/USB/" + exe, false, true},
      {"App Translocation",
       "/private/var/folders/x7/k2_r9/T/AppTranslocation/5A1E2C3B-0D4F-4E6A-9B8C-7D6E5F4A3B2C/d/" + exe, true,
       true},
      {"translocated, read-only flag unread", "/private/var/folders/ab/cd/T/AppTranslocation/U/d/" + exe, false, true},
      {"any read-only volume", "/opt/readonly/" + exe, true, true},
      {"a folder merely named Volumes", "/Users/ayse/Volumes/" + exe, false, false},
      {"the Volumes folder's name without its slash", "/VolumesX/" + exe, false, false},
      {"a folder merely named like translocation", "/Users/ayse/AppTranslocationNotes/" + exe, false, false},
      {"empty path", "", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(outsideApplications(c.path, c.readOnly), c.want) << c.what;
}

}  // namespace
}  // namespace dorvel
