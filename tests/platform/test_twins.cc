// Case twins: a DOS name whose capitals are missing still means a host name
// that differs only in case, found by probing its spellings or by listing the
// folder, whichever the folder's size makes cheaper; both ways give the same
// answer, links leading out of the drive stay invisible.
#include <gtest/gtest.h>

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/host_fs.h"
#include "platform/names.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using dos::host::Kind;
using dos::host::Place;

constexpr int kDrive = 2;  // C:

enum class Make { kFile, kFolder, kDangling, kOut };

struct Made {
  const char* name;
  Make what;
};

// What a lookup should give: nothing, one spelling, or the first listed of
// several spellings (the host's own order decides).
struct Want {
  std::vector<const char*> first_of;  // empty: nothing found
};

struct Case {
  const char* dos_name;
  std::vector<Made> entries;
  Want name;      // find_name: only what the DOS side sees
  Want spelling;  // find_spelling: any entry
  Kind kind = Kind::kFile;
};

class Twins : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    root_ = tmp_.path() / "c";
    fs::create_directories(root_ / "F");
    fs::create_directories(tmp_.path() / "outside");
    std::ofstream(tmp_.path() / "outside" / "secret") << "s";
    // Enough other entries that probing is the cheaper way in the big folder.
    for (int i = 0; i < GetParam(); ++i) std::ofstream(root_ / "F" / ("Z" + std::to_string(i) + ".DAT")) << "z";
    dos::host::set_drive_folder(kDrive, root_);
  }
  void TearDown() override { dos::host::set_drive_folder(kDrive, {}); }

  void make(const Made& m) {
    const fs::path p = root_ / "F" / m.name;
    switch (m.what) {
      case Make::kFile: std::ofstream(p) << "x"; break;
      case Make::kFolder: fs::create_directory(p); break;
      case Make::kDangling: fs::create_symlink(root_ / "nowhere", p); break;
      case Make::kOut: fs::create_symlink(tmp_.path() / "outside" / "secret", p); break;
    }
  }

  // The first of `names` in the folder's own order.
  std::optional<std::string> first_listed(const std::vector<const char*>& names) const {
    if (names.empty()) return std::nullopt;
    const std::set<std::string> wanted(names.begin(), names.end());
    DIR* d = ::opendir((root_ / "F").c_str());
    std::optional<std::string> first;
    while (const dirent* e = ::readdir(d)) {
      if (wanted.count(e->d_name)) {
        first = e->d_name;
        break;
      }
    }
    ::closedir(d);
    return first;
  }

  korvane_test::TempDir tmp_;
  fs::path root_;
};

TEST_P(Twins, ProbeAndListingFindTheSameSpelling) {
  const Place folder{kDrive, "F"};
  const Case cases[] = {
      {"AB1.C", {{"AB1.C", Make::kFile}, {"ab1.c", Make::kFile}}, {{"AB1.C"}}, {{"AB1.C"}}},
      {"AB2.C", {{"ab2.c", Make::kFile}}, {{"ab2.c"}}, {{"ab2.c"}}},
      {"AB3.C", {}, {}, {}},
      {"AB4.C", {{"ab4.c", Make::kDangling}}, {}, {{"ab4.c"}}},
      {"AB5.C", {{"ab5.c", Make::kOut}}, {}, {{"ab5.c"}}},
      {"AB6.C", {{"ab6.c", Make::kDangling}, {"aB6.c", Make::kFile}}, {{"aB6.c"}}, {{"ab6.c", "aB6.c"}}},
      {"AB7.C", {{"Ab7.c", Make::kFile}, {"aB7.C", Make::kFile}, {"ab7.c", Make::kFile}},
       {{"Ab7.c", "aB7.C", "ab7.c"}}, {{"Ab7.c", "aB7.C", "ab7.c"}}},
      {"AB8.C", {{"ab8.c", Make::kFolder}}, {{"ab8.c"}}, {{"ab8.c"}}, Kind::kFolder},
      {"AB9.C", {{"AB9.C", Make::kDangling}, {"ab9.c", Make::kFile}}, {{"ab9.c"}}, {{"AB9.C"}}},
      // A name that is no 8.3 name has no twins the DOS side could mean.
      {"ABCDEFGHI.C", {{"abcdefghi.c", Make::kFile}}, {}, {}},
      // Nor is a path a name: nothing is looked up beyond the folder.
      {"../c/F/AB1.C", {}, {}, {}},
  };
  for (const Case& c : cases)
    for (const Made& m : c.entries) make(m);
  // The big folder is probed, the small one listed, for these names of three letters.
  const bool probed = dos::host::twin_probe_cost("AB1.C") <= dos::host::folder_listing_cost(folder);
  EXPECT_EQ(probed, GetParam() > 0) << "the folder does not take the way this run is meant to test";
  for (const Case& c : cases) {
    const std::optional<dos::host::Found> got = dos::host::find_name(folder, c.dos_name);
    const std::optional<std::string> want = first_listed(c.name.first_of);
    EXPECT_EQ(got ? std::optional<std::string>(got->name) : std::nullopt, want) << c.dos_name;
    if (got) {
      EXPECT_EQ(got->status.kind, c.kind) << c.dos_name;
    }
    EXPECT_EQ(dos::host::find_spelling(folder, c.dos_name), first_listed(c.spelling.first_of)) << c.dos_name;
  }
}

// 0: a folder of a few entries (listed); 1,500: a folder probing beats.
INSTANTIATE_TEST_SUITE_P(FolderSizes, Twins, ::testing::Values(0, 1500));

TEST(TwinCosts, GrowWithLettersAndFolderSize) {
  EXPECT_EQ(dos::host::twin_probe_cost("F0001.123"), 1u);
  EXPECT_EQ(dos::host::twin_probe_cost("LAN00001.BAT"), 63u);
  EXPECT_EQ(dos::host::twin_probe_cost("ABCDEFGH.IJK"), 2047u);
  EXPECT_EQ(dos::host::twin_probe_cost("12345678.901"), 0u);
  EXPECT_EQ(dos::host::twin_probe_cost("TOOLONGNAME.TXT"), 0u);
}

}  // namespace
