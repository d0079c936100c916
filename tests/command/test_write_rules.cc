// The rules of a run that korvane starts: only the request folder's drive
// (and letters mapped onto the same folder) may be changed, and korvane's own
// files (KORVANE.CFG, the log, the requests and batches of the request folder)
// may not be changed at all. Checked on the real korvane-cmd, told the rules
// the way korvane tells them.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "cmd_fixture.h"
#include "e2e/flipper_proc.h"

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

// Runs the case's line in `t` and checks its message, that the files in
// `untouched` still hold kProtected, and what the case's path holds.
void expect_case(Tree& t, const Case& c, std::initializer_list<const char*> untouched) {
  const cmdtest::Result r = t.run(c.line);
  EXPECT_EQ(r.status, 0) << c.line;
  if (*c.message) {
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.line << ": " << r.err;
  } else {
    EXPECT_EQ(r.err, "") << c.line;
  }
  for (const char* own : untouched) EXPECT_EQ(t.get(own), kProtected) << c.line << ": " << own;
  if (!c.data) {
    EXPECT_FALSE(t.has(c.path)) << c.line << ": " << c.path;
    return;
  }
  ASSERT_TRUE(t.has(c.path)) << c.line << ": " << c.path;
  if (std::filesystem::is_regular_file(t.root() / c.path)) {
    EXPECT_EQ(t.get(c.path), *c.data) << c.line;
  }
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
    expect_case(t, c, {"c/KORVANE.CFG", "c/KORVANE.LOG", "c/REQ/LAN00009.REQ", "c/REQ/LAN00009.BAT"});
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

// korvane's own folders and files are protected by what they are, and a
// drive's folder nested in the request drive stays read-only under C: as it
// is as E:. The request folder is C:\SPOOL\REQ, the log C:\LOGS\KORVANE.LOG;
// E: is C:\CDROM. C:\OUT\CFG.TXT, LOG.TXT and REQ.TXT are second names (hard
// links) of KORVANE.CFG, the log and a request; C:\OUT\TWO.TXT is a second
// name of a file of nobody's.
void make_own_tree(Tree& t) {
  t.put("c/A.TXT", "a\r\n");
  t.put("c/KORVANE.CFG", kProtected);
  t.put("c/LOGS/KORVANE.LOG", kProtected);
  t.put("c/SPOOL/REQ/LAN00009.REQ", kProtected);
  t.put("c/OUT/ONE.TXT", "one\r\n");
  t.put("c/CDROM/FILES/X.DAT", "x");
  std::filesystem::create_directories(t.c() / "CDROM" / "SUB");
  std::filesystem::create_directories(t.c() / "EMPTY" / "REQ");
  std::filesystem::create_hard_link(t.c() / "KORVANE.CFG", t.c() / "OUT" / "CFG.TXT");
  std::filesystem::create_hard_link(t.c() / "LOGS" / "KORVANE.LOG", t.c() / "OUT" / "LOG.TXT");
  std::filesystem::create_hard_link(t.c() / "SPOOL" / "REQ" / "LAN00009.REQ", t.c() / "OUT" / "REQ.TXT");
  std::filesystem::create_hard_link(t.c() / "OUT" / "ONE.TXT", t.c() / "OUT" / "TWO.TXT");
  t.env["KORVANE_DRIVE_X"] = t.c().string();
  t.env["KORVANE_DRIVE_E"] = (t.c() / "CDROM").string();
  t.env["KORVANE_WRITABLE"] = "C";
  t.env["KORVANE_PROTECT"] =
      "C:\\KORVANE.CFG;C:\\LOGS\\KORVANE.LOG;C:\\SPOOL\\REQ\\LAN?????.REQ;C:\\SPOOL\\REQ\\LAN?????.BAT";
}

TEST(WriteRules, OwnFoldersAndFilesByWhatTheyAreAndNestedDrivesAsTheyAre) {
  const char* kWp = "Write protect error writing drive E";
  const char* kDenied = "Access denied";
  const Case cases[] = {
      // The request folder, the log's folder and the folders above them.
      {"MOVE C:\\SPOOL\\REQ X:\\HIDE", kDenied, "c/HIDE", std::nullopt},
      {"MOVE X:\\SPOOL\\REQ X:\\SPOOL\\R2", kDenied, "c/SPOOL/R2", std::nullopt},
      {"MOVE C:\\SPOOL C:\\OUT", kDenied, "c/OUT/SPOOL", std::nullopt},
      {"MOVE C:\\LOGS C:\\OLDLOGS", kDenied, "c/OLDLOGS", std::nullopt},
      {"MOVE X:\\LOGS X:\\OUT\\LOGS", kDenied, "c/OUT/LOGS", std::nullopt},
      // Second names of korvane's files, for every change.
      {"ECHO DEL C:\\*.*>> C:\\OUT\\CFG.TXT", kDenied, "c/OUT/CFG.TXT", kProtected},
      {"ECHO x>> C:\\OUT\\LOG.TXT", kDenied, "c/OUT/LOG.TXT", kProtected},
      {"ECHO DEL C:\\*.*>> X:\\OUT\\REQ.TXT", kDenied, "c/OUT/REQ.TXT", kProtected},
      {"COPY C:\\A.TXT C:\\OUT\\CFG.TXT", kDenied, "c/OUT/CFG.TXT", kProtected},
      {"DEL C:\\OUT\\REQ.TXT", kDenied, "c/OUT/REQ.TXT", kProtected},
      {"REN C:\\OUT\\LOG.TXT L.TXT", kDenied, "c/OUT/LOG.TXT", kProtected},
      // E:'s folder under C:, as it is as E:.
      {"COPY C:\\A.TXT C:\\CDROM\\X.TXT", kWp, "c/CDROM/X.TXT", std::nullopt},
      {"COPY C:\\A.TXT X:\\CDROM\\SUB\\X.TXT", kWp, "c/CDROM/SUB/X.TXT", std::nullopt},
      {"ECHO x>> C:\\CDROM\\FILES\\X.DAT", kWp, "c/CDROM/FILES/X.DAT", "x"},
      {"DEL C:\\CDROM\\FILES\\X.DAT", kWp, "c/CDROM/FILES/X.DAT", "x"},
      {"MD C:\\CDROM\\NEW", kWp, "c/CDROM/NEW", std::nullopt},
      {"RD C:\\CDROM\\SUB", kWp, "c/CDROM/SUB", ""},
      {"MOVE C:\\CDROM C:\\CD2", kWp, "c/CD2", std::nullopt},
      {"MOVE C:\\CDROM C:\\OUT", kWp, "c/OUT/CDROM", std::nullopt},
      {"COPY C:\\A.TXT E:\\X.TXT", kWp, "c/CDROM/X.TXT", std::nullopt},
      // What the rules leave alone: other folders, and second names of others' files.
      {"MOVE C:\\EMPTY C:\\E2", "", "c/E2/REQ", ""},
      {"RD C:\\EMPTY\\REQ", "", "c/EMPTY/REQ", std::nullopt},
      {"ECHO more>> C:\\OUT\\TWO.TXT", "", "c/OUT/ONE.TXT", "one\r\nmore\r\n"},
      {"COPY C:\\CDROM\\FILES\\X.DAT C:\\OUT", "", "c/OUT/X.DAT", "x"},
      {"MD C:\\SPOOL\\NEW", "", "c/SPOOL/NEW", ""},
  };
  for (const Case& c : cases) {
    Tree t;
    make_own_tree(t);
    expect_case(t, c, {"c/KORVANE.CFG", "c/LOGS/KORVANE.LOG", "c/SPOOL/REQ/LAN00009.REQ"});
    EXPECT_EQ(t.get("c/CDROM/FILES/X.DAT"), "x") << c.line;
  }
}

// A client swaps a plain file and a second name of KORVANE.CFG under the
// name a run appends to, over and over, while the run appends 300 times:
// KORVANE.CFG never gains a line (what is appended to is judged as it was
// opened, not only as the name was a moment before).
TEST(WriteRules, AppendingBesideASwappedSecondNameNeverReachesTheProtectedFile) {
  constexpr int kRounds = 300;
  Tree t;
  make_tree(t);
  t.put("c/OUT/X.TXT", "plain\r\n");
  std::filesystem::create_hard_link(t.c() / "KORVANE.CFG", t.c() / "OUT" / "CFG.TXT");
  std::string batch = "@echo off\r\n";
  for (int i = 0; i < kRounds; ++i) batch += "ECHO FORGED>> C:\\OUT\\X.TXT\r\n";
  t.put("c/RUN.BAT", batch);
  flip::Flipper flipper(t.c() / "OUT", "X.TXT", "CFG.TXT");
  ASSERT_TRUE(flipper.ready());
  const cmdtest::Result r = t.run("C:\\RUN.BAT");
  const unsigned long flips = flipper.stop();
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_GT(flips, 100u) << "the race was not run";
  EXPECT_EQ(t.get("c/KORVANE.CFG"), kProtected);
  const std::string plain = t.get("c/OUT/X.TXT").find("plain") == 0 ? t.get("c/OUT/X.TXT") : t.get("c/OUT/CFG.TXT");
  EXPECT_NE(plain.find("FORGED"), std::string::npos) << "never appended: the case tests nothing";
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
