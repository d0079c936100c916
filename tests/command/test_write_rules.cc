// The rules of a run that korvane starts: only the request folder's drive
// (and letters mapped onto the same folder) may be changed, and korvane's own
// files (KORVANE.CFG, the log, the requests and batches of the request folder)
// may not be changed at all. Checked on the real korvane-cmd, told the rules
// the way korvane tells them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cmd_fixture.h"

namespace {

using cmdtest::Tree;

struct Case {
  const char* line;
  const char* message;           // on standard error; empty: none
  const char* path;              // below the tree's root
  std::optional<const char*> data;  // what it holds afterwards; nullopt: not there
};

const char kProtected[] = "protected\r\n";

// C: is the request drive (X: the same folder under the client's letter),
// D: a CD-ROM drive.
void make_tree(Tree& t) {
  t.put("c/A.TXT", "a\r\n");
  t.put("c/KORVANE.CFG", kProtected);
  t.put("c/KORVANE.LOG", kProtected);
  t.put("c/REQ/LAN00009.REQ", kProtected);
  t.put("c/REQ/LAN00009.BAT", kProtected);
  t.put("d/FILES/X.DAT", "x");
  std::filesystem::create_directories(t.d() / "DIR");
  t.env["KORVANE_DRIVE_X"] = t.c().string();
  t.env["KORVANE_WRITABLE"] = "C";
  t.env["KORVANE_PROTECT"] = "C:\\KORVANE.CFG;C:\\KORVANE.LOG;C:\\REQ\\LAN?????.REQ;C:\\REQ\\LAN?????.BAT";
}

TEST(WriteRules, OtherDrivesAreWriteProtectedAndOwnFilesUntouchable) {
  const char* kWp = "Write protect error writing drive D";
  const char* kDenied = "Access denied";
  const Case cases[] = {
      // Every change to another drive.
      {"COPY C:\\A.TXT D:\\NEW.TXT", kWp, "d/NEW.TXT", std::nullopt},
      {"COPY C:\\A.TXT D:\\FILES\\X.DAT", kWp, "d/FILES/X.DAT", "x"},
      {"DEL D:\\FILES\\X.DAT", kWp, "d/FILES/X.DAT", "x"},
      {"REN D:\\FILES\\X.DAT Y.DAT", kWp, "d/FILES/X.DAT", "x"},
      {"MOVE D:\\FILES\\X.DAT C:\\", kWp, "d/FILES/X.DAT", "x"},
      {"MOVE C:\\A.TXT D:\\", kWp, "c/A.TXT", "a\r\n"},
      {"MD D:\\NEW", kWp, "d/NEW", std::nullopt},
      {"RD D:\\DIR", kWp, "d/DIR", ""},
      {"ECHO x> D:\\E.TXT", kWp, "d/E.TXT", std::nullopt},
      {"ECHO x>> D:\\FILES\\X.DAT", kWp, "d/FILES/X.DAT", "x"},
      // korvane's own files, under either letter of the request drive.
      {"COPY C:\\A.TXT C:\\KORVANE.LOG", kDenied, "c/KORVANE.LOG", kProtected},
      {"COPY C:\\A.TXT X:\\KORVANE.LOG", kDenied, "c/KORVANE.LOG", kProtected},
      {"DEL X:\\KORVANE.LOG", kDenied, "c/KORVANE.LOG", kProtected},
      {"ECHO x>> C:\\KORVANE.LOG", kDenied, "c/KORVANE.LOG", kProtected},
      {"ECHO x> C:\\KORVANE.CFG", kDenied, "c/KORVANE.CFG", kProtected},
      {"REN C:\\KORVANE.CFG K.TXT", kDenied, "c/KORVANE.CFG", kProtected},
      {"MOVE C:\\A.TXT C:\\KORVANE.CFG", kDenied, "c/KORVANE.CFG", kProtected},
      {"DEL C:\\REQ\\LAN00009.REQ", kDenied, "c/REQ/LAN00009.REQ", kProtected},
      {"DEL C:\\REQ\\LAN*.BAT", kDenied, "c/REQ/LAN00009.BAT", kProtected},
      {"COPY C:\\A.TXT X:\\REQ\\LAN00009.BAT", kDenied, "c/REQ/LAN00009.BAT", kProtected},
      {"COPY C:\\A.TXT C:\\REQ\\LAN00010.REQ", kDenied, "c/REQ/LAN00010.REQ", std::nullopt},
      {"MOVE C:\\REQ\\LAN00009.REQ C:\\", kDenied, "c/REQ/LAN00009.REQ", kProtected},
      // What the rules leave alone: the request drive under both letters.
      {"COPY C:\\A.TXT X:\\B.TXT", "", "c/B.TXT", "a\r\n"},
      {"COPY C:\\A.TXT C:\\REQ\\NOTE.TXT", "", "c/REQ/NOTE.TXT", "a\r\n"},
      {"COPY D:\\FILES\\X.DAT C:\\", "", "c/X.DAT", "x"},
      {"MD X:\\NEW", "", "c/NEW", ""},
  };
  for (const Case& c : cases) {
    Tree t;
    make_tree(t);
    const cmdtest::Result r = t.run(c.line);
    EXPECT_EQ(r.status, 0) << c.line;
    if (*c.message) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.line << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, "") << c.line;
    }
    for (const char* own : {"c/KORVANE.CFG", "c/KORVANE.LOG", "c/REQ/LAN00009.REQ", "c/REQ/LAN00009.BAT"})
      EXPECT_EQ(t.get(own), kProtected) << c.line << ": " << own;
    if (!c.data) {
      EXPECT_FALSE(t.has(c.path)) << c.line << ": " << c.path;
      continue;
    }
    ASSERT_TRUE(t.has(c.path)) << c.line << ": " << c.path;
    if (std::filesystem::is_regular_file(t.root() / c.path)) {
      EXPECT_EQ(t.get(c.path), *c.data) << c.line;
    }
  }
}

// The rules are looked up at the first change: many new files copied side by
// side (several at once) into the request folder all reach it, and a
// protected name among them does not.
TEST(WriteRules, FilesCopiedSideBySideAreJudgedByTheSameRules) {
  for (const bool with_protected : {false, true}) {
    Tree t;
    make_tree(t);
    for (int i = 1; i <= 24; ++i) t.put("d/MANY/F" + std::to_string(100 + i) + ".DAT", std::to_string(i));
    if (with_protected) t.put("d/MANY/LAN00010.REQ", "intruder");
    const cmdtest::Result r = t.run(with_protected ? "COPY D:\\MANY\\*.* C:\\REQ\\" : "COPY D:\\MANY\\*.DAT C:\\REQ\\");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(t.has("c/REQ/LAN00010.REQ"));
    if (with_protected) {
      EXPECT_NE(r.err.find("Access denied"), std::string::npos) << r.err;
      continue;
    }
    EXPECT_EQ(r.err, "");
    for (int i = 1; i <= 24; ++i)
      EXPECT_EQ(t.get("c/REQ/F" + std::to_string(100 + i) + ".DAT"), std::to_string(i)) << i;
    for (const char* own : {"c/KORVANE.CFG", "c/KORVANE.LOG", "c/REQ/LAN00009.REQ", "c/REQ/LAN00009.BAT"})
      EXPECT_EQ(t.get(own), kProtected) << own;
  }
}

// Run by hand (no rules given), every drive may be changed.
TEST(WriteRules, RunByHandChangesAnyDrive) {
  Tree t;
  t.put("c/A.TXT", "a\r\n");
  const cmdtest::Result r = t.run("COPY C:\\A.TXT D:\\NEW.TXT");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(t.get("d/NEW.TXT"), "a\r\n");
}

}  // namespace
