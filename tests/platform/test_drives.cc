#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/error.h"
#include "platform/host_fs.h"
#include "support/dos_test.h"

namespace {

namespace fs = std::filesystem;

using korvane_test::error_of;

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// A drive tree with case variants, non-8.3 names and links in and out.
class DrivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path() / "c";
    other_ = tmp_.path() / "d";
    fs::create_directories(root_ / "DIR" / "SUB");
    fs::create_directories(root_ / "lower");
    fs::create_directories(root_ / "Long Folder Name");
    fs::create_directories(other_);
    fs::create_directories(tmp_.path() / "outside");
    touch(root_ / "DIR" / "File.txt");
    touch(root_ / "lower" / "a.txt");
    touch(root_ / "Long Folder Name" / "x.txt");
    touch(root_ / "longfilename.txt");
    touch(root_ / "EXACT.TXT");
    touch(root_ / "exact.txt");
    touch(tmp_.path() / "outside" / "secret.txt");
    fs::create_directory_symlink(root_ / "DIR", root_ / "LINKIN");
    fs::create_directory_symlink(tmp_.path() / "outside", root_ / "LINKOUT");
    fs::create_symlink(tmp_.path() / "outside" / "secret.txt", root_ / "FILEOUT.TXT");
    fs::create_symlink(root_ / "nowhere", root_ / "DANGLE");
    dos::Drives::Folders f;
    f['C' - 'A'] = root_;
    f['D' - 'A'] = other_;
    auto d = dos::Drives::make(f, root_ / "DIR");
    ASSERT_TRUE(d);
    drives_ = *d;
  }

  korvane_test::TempDir tmp_;
  fs::path root_, other_;
  dos::Drives drives_;
};

TEST_F(DrivesTest, FullPathTable) {
  struct Case { const char* name; const char* full; int error; };
  const Case cases[] = {
      {"file.txt", "C:\\DIR\\FILE.TXT", 0},
      {"\\a.txt", "C:\\A.TXT", 0},
      {"C:x.txt", "C:\\DIR\\X.TXT", 0},
      {"c:\\Dir\\Sub", "C:\\DIR\\SUB", 0},
      {"D:x", "D:\\X", 0},
      {"d:\\y\\", "D:\\Y", 0},
      {"C:", "C:\\DIR", 0},
      {"C:\\", "C:\\", 0},
      {"C:/dir/x", "C:\\DIR\\X", 0},
      {"..\\A.TXT", "C:\\DIR\\..\\A.TXT", 0},
      {".\\A", "C:\\DIR\\.\\A", 0},
      {"abcdefghij.txtx", "C:\\DIR\\ABCDEFGH.TXT", 0},
      {"name .ex ", "C:\\DIR\\NAME.EX", 0},
      {"a.", "C:\\DIR\\A", 0},
      {"", "", 52},
      {"E:x", "", 68},
      {"E:\\x", "E:\\X", 0},  // full, but no drive to resolve it on
      {"a+b", "", 64},  {"a<b", "", 64},  {"a>b", "", 64},   {"a\"b", "", 64},
      {"a|b", "", 64},  {"a;b", "", 64},  {"a,b", "", 64},   {"a=b", "", 64},
      {"a[b", "", 64},  {"a]b", "", 64},  {"a\x01z", "", 64}, {"C:\\a:b", "", 64},
      {"1:x", "", 64},  {"*.TXT", "", 64}, {"A?", "", 64},   {"A.B.C", "", 64},
      {".X", "", 64},   {"C:\\A\\\\B", "", 64},
  };
  for (const Case& c : cases) {
    dos::Text got;
    int e = error_of([&] { got = drives_.full_path(c.name); });
    EXPECT_EQ(e, c.error) << c.name;
    if (c.error == 0) {
      EXPECT_EQ(got, c.full) << c.name;
    }
  }
}

TEST_F(DrivesTest, FullPathLengthLimitAndWildcards) {
  // "C:" and 13 times "\ABCDEFGH" are 119 bytes; one more name of 10 makes 129.
  std::string path = "C:";
  for (int i = 0; i < 13; ++i) path += "\\ABCDEFGH";
  EXPECT_EQ(drives_.full_path(path + "\\ABCDEF.TX").size(), 129u);
  EXPECT_EQ(error_of([&] { drives_.full_path(path + "\\ABCDEFG.TX"); }), 64);

  EXPECT_EQ(drives_.full_pattern("lan?????.req"), "C:\\DIR\\LAN?????.REQ");
  EXPECT_EQ(drives_.full_pattern("C:\\REQ\\*.*"), "C:\\REQ\\*.*");
  EXPECT_EQ(error_of([&] { drives_.full_pattern("C:\\R*\\A.B"); }), 64);
}

TEST_F(DrivesTest, ResolveTable) {
  struct Case { const char* dos; const char* host; bool exists; bool dir; const char* canonical; int error; };
  const Case cases[] = {
      {"C:\\DIR\\FILE.TXT", "DIR/File.txt", true, false, "C:\\DIR\\FILE.TXT", 0},
      {"c:\\dir\\file.txt", "DIR/File.txt", true, false, "C:\\DIR\\FILE.TXT", 0},
      {"C:\\LOWER\\A.TXT", "lower/a.txt", true, false, "C:\\LOWER\\A.TXT", 0},
      {"C:\\DIR\\NEW.TXT", "DIR/NEW.TXT", false, false, "C:\\DIR\\NEW.TXT", 0},
      {"C:\\EXACT.TXT", "EXACT.TXT", true, false, "C:\\EXACT.TXT", 0},
      {"C:\\", "", true, true, "C:\\", 0},
      {"C:\\DIR\\.", "DIR", true, true, "C:\\DIR", 0},
      {"C:\\DIR\\SUB\\..\\..\\DIR\\FILE.TXT", "DIR/File.txt", true, false, "C:\\DIR\\FILE.TXT", 0},
      {"C:\\DIR\\..", "", true, true, "C:\\", 0},
      {"C:\\LINKIN\\FILE.TXT", "LINKIN/File.txt", true, false, "C:\\LINKIN\\FILE.TXT", 0},
      {"C:\\LINKIN\\..\\EXACT.TXT", "EXACT.TXT", true, false, "C:\\EXACT.TXT", 0},
      {"file.txt", "DIR/File.txt", true, false, "C:\\DIR\\FILE.TXT", 0},
      // Invisible: a non-8.3 host name, links out of the drive or to nothing.
      {"C:\\LONGFILENAME.TXT", "LONGFILE.TXT", false, false, "C:\\LONGFILE.TXT", 0},
      {"C:\\LONG FOLDER NAME\\X.TXT", "", false, false, "", 76},
      {"C:\\LINKOUT\\SECRET.TXT", "", false, false, "", 76},
      {"C:\\FILEOUT.TXT", "FILEOUT.TXT", false, false, "C:\\FILEOUT.TXT", 0},
      {"C:\\DANGLE", "DANGLE", false, false, "C:\\DANGLE", 0},
      // Out of the drive, missing folders, a file used as a folder.
      {"C:\\..", "", false, false, "", 76},
      {"C:\\DIR\\..\\..\\C\\EXACT.TXT", "", false, false, "", 76},
      {"C:\\NODIR\\X.TXT", "", false, false, "", 76},
      {"C:\\DIR\\FILE.TXT\\X", "", false, false, "", 76},
      {"X:\\A", "", false, false, "", 68},
  };
  for (const Case& c : cases) {
    dos::HostPath hp;
    int e = error_of([&] { hp = drives_.resolve(c.dos); });
    EXPECT_EQ(e, c.error) << c.dos;
    if (c.error != 0) continue;
    fs::path want = std::string(c.host).empty() ? root_ : root_ / c.host;
    EXPECT_EQ(dos::host_path_of(hp.place).lexically_normal(), want.lexically_normal()) << c.dos;
    EXPECT_EQ(hp.exists, c.exists) << c.dos;
    EXPECT_EQ(hp.is_directory, c.dir) << c.dos;
    EXPECT_EQ(hp.dos_path, c.canonical) << c.dos;
  }
}

TEST_F(DrivesTest, CaseVariantsPreferTheExactSpellingElseTheFirstListed) {
  fs::remove(root_ / "EXACT.TXT");
  dos::HostPath hp = drives_.resolve("C:\\EXACT.TXT");
  EXPECT_TRUE(hp.exists);
  EXPECT_EQ(dos::host_path_of(hp.place), root_ / "exact.txt");
}

TEST_F(DrivesTest, MissingDriveFolderIsNotReady) {
  dos::Drives::Folders f;
  f['C' - 'A'] = root_;
  f['E' - 'A'] = tmp_.path() / "gone";
  auto d = dos::Drives::make(f, root_);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->exists('e'));
  EXPECT_EQ(error_of([&] { d->resolve("E:\\A.TXT"); }), 71);
}

// A drive's root is opened once, when it is mapped: a long run keeps the
// folder of its start even when its name is taken by another later, until
// the roots are asked after again (recheck_roots, without following links).
TEST_F(DrivesTest, RootsAreHeldFromTheMappingOn) {
  const fs::path e = tmp_.path() / "e";
  fs::create_directories(e);
  touch(e / "OLD.TXT");
  dos::Drives::Folders f;
  f['C' - 'A'] = root_;
  f['E' - 'A'] = e;
  auto d = dos::Drives::make(f, root_);
  ASSERT_TRUE(d);
  fs::rename(e, e.string() + ".moved");
  fs::create_directories(e);
  touch(e / "NEW.TXT");
  EXPECT_TRUE(d->resolve("E:\\OLD.TXT").exists);
  EXPECT_FALSE(d->resolve("E:\\NEW.TXT").exists);
}

// A folder holding F.TXT with `what` in it.
void fill(const fs::path& dir, const char* what) {
  fs::create_directories(dir);
  std::ofstream(dir / "F.TXT") << what;
}

// What each change of a drive's folder makes of the drive at the next
// recheck_roots(): the news it gives (once) and the file then reached. E: is
// mapped onto top/up/e; top/outside is a folder beyond every drive.
TEST_F(DrivesTest, RootsAskedAfterWithoutFollowingLinks) {
  using What = dos::host::RootNews::What;
  struct Case {
    const char* name;
    void (*change)(const fs::path& top);
    std::optional<What> news;
    const char* reached;  // the content of E:\F.TXT then; nullptr: 71, not ready
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path&) {}, std::nullopt, "old"},
      {"made anew",
       [](const fs::path& t) {
         fs::rename(t / "up" / "e", t / "e.gone");
         fill(t / "up" / "e", "new");
       },
       What::kNewFolder, "new"},
      {"a link in its place",
       [](const fs::path& t) {
         fs::rename(t / "up" / "e", t / "e.gone");
         fs::create_directory_symlink(t / "outside", t / "up" / "e");
       },
       What::kNotReady, nullptr},
      {"a link above it",
       [](const fs::path& t) {
         fs::rename(t / "up", t / "up.gone");
         fill(t / "elsewhere" / "e", "elsewhere");
         fs::create_directory_symlink(t / "elsewhere", t / "up");
       },
       What::kNotReady, nullptr},
      {"gone", [](const fs::path& t) { fs::rename(t / "up" / "e", t / "e.gone"); }, What::kNotReady, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path top = tmp_.path() / ("case" + std::to_string(++n));
    fill(top / "up" / "e", "old");
    fill(top / "outside", "outside");
    const std::string canonical = fs::canonical(top / "up" / "e").string();
    dos::Drives::Folders f;
    f['C' - 'A'] = root_;
    f['E' - 'A'] = top / "up" / "e";
    auto d = dos::Drives::make(f, root_);
    ASSERT_TRUE(d);
    EXPECT_TRUE(dos::host::recheck_roots().empty()) << c.name;
    c.change(top);
    const std::vector<dos::host::RootNews> news = dos::host::recheck_roots();
    ASSERT_EQ(news.size(), c.news ? 1u : 0u) << c.name;
    if (c.news) {
      EXPECT_EQ(news[0].drive, 'E' - 'A') << c.name;
      EXPECT_EQ(news[0].what, *c.news) << c.name;
      EXPECT_EQ(news[0].path, canonical) << c.name;
    }
    if (c.reached) {
      dos::host::File file = dos::host::open_read(d->resolve("E:\\F.TXT").place);
      char buf[16] = {};
      EXPECT_EQ(std::string(buf, dos::host::read_some(file.handle(), buf, sizeof buf)), c.reached) << c.name;
    } else {
      EXPECT_EQ(error_of([&] { d->resolve("E:\\F.TXT"); }), 71) << c.name;
    }
    EXPECT_TRUE(dos::host::recheck_roots().empty()) << c.name << ": said once";
  }
}

// A drive not ready is ready again once a real folder is under its path.
TEST_F(DrivesTest, DriveNotReadyIsReadyAgainWhenItsFolderIsBack) {
  const fs::path e = tmp_.path() / "e";
  fill(e, "first");
  dos::Drives::Folders f;
  f['C' - 'A'] = root_;
  f['E' - 'A'] = e;
  auto d = dos::Drives::make(f, root_);
  ASSERT_TRUE(d);
  fs::rename(e, tmp_.path() / "e.away");
  ASSERT_EQ(dos::host::recheck_roots().size(), 1u);
  EXPECT_EQ(error_of([&] { d->resolve("E:\\F.TXT"); }), 71);
  fs::rename(tmp_.path() / "e.away", e);
  const std::vector<dos::host::RootNews> news = dos::host::recheck_roots();
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0].what, dos::host::RootNews::What::kReady);
  EXPECT_TRUE(d->resolve("E:\\F.TXT").exists);
}

TEST_F(DrivesTest, CurrentDriveIsTheDeepestHolder) {
  struct Case { const char* cwd; bool map_d_to_dir; char drive; const char* dir; };
  const Case cases[] = {
      {"", false, 'C', "\\"},
      {"DIR/SUB", false, 'C', "\\DIR\\SUB"},
      {"DIR/SUB", true, 'D', "\\SUB"},
      {"lower", false, 'C', "\\LOWER"},
  };
  for (const Case& c : cases) {
    dos::Drives::Folders f;
    f['C' - 'A'] = root_;
    f['D' - 'A'] = c.map_d_to_dir ? root_ / "DIR" : other_;
    std::string why;
    auto d = dos::Drives::make(f, root_ / c.cwd, &why);
    ASSERT_TRUE(d) << c.cwd << ": " << why;
    EXPECT_EQ(d->current_drive(), c.drive) << c.cwd;
    EXPECT_EQ(d->current_directory(), c.dir) << c.cwd;
    EXPECT_EQ(d->current_directory(c.drive == 'C' ? 'D' : 'C'), "\\");
  }
}

TEST_F(DrivesTest, NoDriveHoldsTheWorkingDirectory) {
  dos::Drives::Folders f;
  f['C' - 'A'] = root_;
  for (fs::path cwd : {tmp_.path() / "outside", root_ / "Long Folder Name"}) {
    std::string why;
    EXPECT_FALSE(dos::Drives::make(f, cwd, &why)) << cwd;
    EXPECT_NE(why.find("No drive holds the working directory"), std::string::npos) << why;
  }
}

TEST_F(DrivesTest, EnvironmentMapsDrivesAndDefaultsCToTheWorkingDirectory) {
  fs::path old = fs::current_path();
  fs::current_path(root_ / "DIR");
  setenv("KORVANE_DRIVE_Q", other_.c_str(), 1);
  unsetenv("KORVANE_DRIVE_C");
  auto d = dos::Drives::from_environment();
  setenv("KORVANE_DRIVE_C", root_.c_str(), 1);
  auto mapped = dos::Drives::from_environment();
  unsetenv("KORVANE_DRIVE_C");
  unsetenv("KORVANE_DRIVE_Q");
  fs::current_path(old);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->folder('C'), fs::canonical(root_ / "DIR"));
  EXPECT_EQ(d->folder('Q'), fs::canonical(other_));
  EXPECT_FALSE(d->exists('D'));
  EXPECT_EQ(d->current_drive(), 'C');
  EXPECT_EQ(d->current_directory(), "\\");
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->current_directory(), "\\DIR");
}

TEST_F(DrivesTest, DirectoryAndDriveChanges) {
  drives_.set_current_directory("SUB");
  EXPECT_EQ(drives_.current_directory(), "\\DIR\\SUB");
  drives_.set_current_directory("..\\..\\lower");
  EXPECT_EQ(drives_.current_directory(), "\\LOWER");
  EXPECT_EQ(drives_.full_path("b.txt"), "C:\\LOWER\\B.TXT");
  EXPECT_EQ(error_of([&] { drives_.set_current_directory("\\DIR\\FILE.TXT"); }), 76);
  EXPECT_EQ(error_of([&] { drives_.set_current_directory("\\NONE"); }), 76);
  EXPECT_EQ(error_of([&] { drives_.set_current_drive('X'); }), 68);
  drives_.set_current_drive('d');
  EXPECT_EQ(drives_.current_drive(), 'D');
  EXPECT_EQ(drives_.full_path("x"), "D:\\X");
  EXPECT_EQ(drives_.full_path("C:x"), "C:\\LOWER\\X");
}

TEST(DosName, Table) {
  struct Case { const char* name; bool valid; };
  const Case cases[] = {
      {"A", true},           {"ABCDEFGH.TXT", true}, {"lan00001.req", true}, {"A.B", true},
      {"A B.TXT", true},     {"$X~1.!#", true},      {"", false},            {".", false},
      {"..", false},         {".profile", false},    {"ABCDEFGHI", false},   {"A.TEXT", false},
      {"A.", false},         {"A.B.C", false},       {"A*", false},          {"A?", false},
      {"A+B", false},        {"A\tB", false},        {"A:B", false},         {" A", false},
      {"A .TXT", false},     {"A\\B", false},        {"A/B", false},         {"A[1]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::is_dos_name(c.name), c.valid) << c.name;
}

}  // namespace
