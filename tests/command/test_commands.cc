// Command lines run by the real korvane-cmd against a real tree on C: and D:.
// Each case starts from the same fresh tree and names the exit status (0 once
// the line has run, whatever its outcome; korvane-cmd(1)), what
// standard output holds, the exact messages on standard error, and the files
// that must (or must not) be there afterwards.
#include <gtest/gtest.h>

#include <optional>

#include "cmd_fixture.h"

namespace {

using cmdtest::Tree;

const std::string kZipA = std::string("AZ\x1a") + "TAIL-A";
const std::string kZipB = "BBBB";

// D:\FILES holds two archives, a text, a file whose host name is in small
// letters and one whose host name is no 8.3 name; D:\DL is empty; C: holds
// OLD.TXT, YES.TXT and the read-only RO.TXT. Outside both drives, next to them, lies ESCAPE.TXT.
void make_tree(const Tree& t) {
  t.put("d/FILES/A.ZIP", kZipA);
  t.put("d/FILES/B.ZIP", kZipB);
  t.put("d/FILES/NOTE.TXT", "note\r\n");
  t.put("d/FILES/lower.txt", "low");
  t.put("d/FILES/LONGFILENAME.TXT", "hidden");
  std::filesystem::create_directories(t.d() / "DL");
  t.put("c/OLD.TXT", "old");
  t.put("c/YES.TXT", "Y\r\n");
  t.put("c/RO.TXT", "read only");
  std::filesystem::permissions(t.c() / "RO.TXT", std::filesystem::perms::owner_read);
  t.put("ESCAPE.TXT", "outside");
}

using cmdtest::FileCheck;

struct Case {
  std::string line;
  int status;
  std::string out;  // expected standard output (exact)
  std::string err;  // expected standard error (exact)
  std::vector<FileCheck> files;
  std::string stdin_data = {};
};

const std::string kOne = "        1 file(s) copied\n";
const std::string kTwo = "        2 file(s) copied\n";
const std::string kNone = "        0 file(s) copied\n";

void check(const Case& c) {
  Tree t;
  make_tree(t);
  const cmdtest::Result r = t.run(c.line, c.stdin_data);
  EXPECT_EQ(r.status, c.status) << c.line;
  EXPECT_EQ(r.out, c.out) << c.line;
  EXPECT_EQ(r.err, c.err) << c.line;
  cmdtest::expect_files(t, c.files, c.line);
}

TEST(Commands, Copy) {
  const std::string joined_text = "note\r\n" + kZipB + "\x1a";
  const Case cases[] = {
      {"COPY D:\\FILES\\A.ZIP C:\\A.ZIP", 0, kOne, "", {{"c/A.ZIP", kZipA}}},
      {"COPY D:\\FILES\\A.ZIP C:\\ >nul:", 0, "", "", {{"c/A.ZIP", kZipA}}},
      {"copy d:\\files\\a.zip c:\\>NUL", 0, "", "", {{"c/A.ZIP", kZipA}}},
      {"COPY D:\\FILES\\A.ZIP C:", 0, kOne, "", {{"c/A.ZIP", kZipA}}},
      {"COPY D:\\FILES\\*.ZIP C:\\", 0, "D:\\FILES\\A.ZIP\nD:\\FILES\\B.ZIP\n" + kTwo, "",
       {{"c/A.ZIP", kZipA}, {"c/B.ZIP", kZipB}}},
      {"COPY D:\\FILES\\*.ZIP C:\\*.BAK >NUL", 0, "", "", {{"c/A.BAK", kZipA}, {"c/B.BAK", kZipB}, {"c/A.ZIP", {}}}},
      {"COPY D:\\FILES\\A.ZIP C:\\*.BAK", 0, kOne, "", {{"c/A.BAK", kZipA}}},
      {"COPY D:\\FILES D:\\DL >NUL", 0, "", "",
       {{"d/DL/A.ZIP", kZipA}, {"d/DL/NOTE.TXT", "note\r\n"}, {"d/DL/LOWER.TXT", "low"}, {"d/DL/LONGFILENAME.TXT", {}}}},
      // A name in small letters on the host is found; a name that is no 8.3 name never is.
      {"COPY D:\\FILES\\LOWER.TXT C:\\", 0, kOne, "", {{"c/LOWER.TXT", "low"}}},
      {"COPY D:\\FILES\\*.TXT C:\\ >NUL", 0, "", "",
       {{"c/NOTE.TXT", "note\r\n"}, {"c/LOWER.TXT", "low"}, {"c/LONGFILENAME.TXT", {}}}},
      // Joining: text by default (up to Ctrl-Z, one Ctrl-Z added); /B takes everything.
      {"COPY D:\\FILES\\NOTE.TXT+D:\\FILES\\B.ZIP C:\\J.TXT", 0, "D:\\FILES\\NOTE.TXT\nD:\\FILES\\B.ZIP\n" + kOne, "",
       {{"c/J.TXT", joined_text}}},
      {"COPY /B D:\\FILES\\A.ZIP + D:\\FILES\\B.ZIP C:\\J.BIN >NUL", 0, "", "", {{"c/J.BIN", kZipA + kZipB}}},
      {"COPY D:\\FILES\\A.ZIP+D:\\FILES\\B.ZIP C:\\J.TXT >NUL", 0, "", "", {{"c/J.TXT", "AZ" + kZipB + "\x1a"}}},
      // A switch holds for the name before it and all after it.
      {"COPY /B D:\\FILES\\*.ZIP C:\\ALL.DAT >NUL", 0, "", "", {{"c/ALL.DAT", kZipA + kZipB}}},
      {"COPY D:\\FILES\\*.ZIP C:\\ALL.DAT /B >NUL", 0, "", "", {{"c/ALL.DAT", "AZ" + kZipB}}},
      {"COPY /B C:\\OLD.TXT+D:\\FILES\\B.ZIP >NUL", 0, "", "", {{"c/OLD.TXT", "old" + kZipB}}},
      {"COPY /A D:\\FILES\\A.ZIP C:\\T.TXT >NUL", 0, "", "", {{"c/T.TXT", "AZ\x1a"}}},
      // Replacing an existing file, with /Y, by default in a /C line with no answer to be had, and by COPYCMD.
      {"COPY D:\\FILES\\B.ZIP C:\\OLD.TXT /Y", 0, kOne, "", {{"c/OLD.TXT", kZipB}}},
      {"COPY /-Y D:\\FILES\\B.ZIP C:\\OLD.TXT", 0, "Overwrite C:\\OLD.TXT (Yes/No/All)?\n" + kOne, "",
       {{"c/OLD.TXT", kZipB}}},
      {"COPY /-Y D:\\FILES\\B.ZIP C:\\OLD.TXT", 0, "Overwrite C:\\OLD.TXT (Yes/No/All)?n\n" + kNone, "",
       {{"c/OLD.TXT", "old"}}, "n\n"},
      // Failures: the DOS message, the count, a non-zero status, nothing made.
      {"COPY D:\\FILES\\MISSING.ZIP C:\\", 0, kNone, "File not found - D:\\FILES\\MISSING.ZIP\n", {{"c/MISSING.ZIP", {}}}},
      {"COPY D:\\FILES\\*.EXE C:\\", 0, kNone, "File not found - D:\\FILES\\*.EXE\n", {}},
      {"COPY Q:\\X.ZIP C:\\", 0, kNone, "Invalid drive specification\n", {}},
      {"COPY D:\\FILES\\A.ZIP Q:\\", 0, kNone, "Invalid drive specification\n", {}},
      {"COPY D:\\FILES\\A.ZIP D:\\FILES\\A.ZIP", 0, kNone, "File cannot be copied onto itself\n", {{"d/FILES/A.ZIP", kZipA}}},
      {"COPY D:\\FILES\\A.ZIP D:\\FILES", 0, kNone, "File cannot be copied onto itself\n", {{"d/FILES/A.ZIP", kZipA}}},
      {"COPY D:\\FILES\\A.ZIP C:\\NODIR\\A.ZIP", 0, kNone, "Invalid directory\n", {{"c/NODIR", {}}}},
      {"COPY D:\\FILES\\A.ZIP C:\\NODIR\\", 0, kNone, "Invalid directory\n", {{"c/NODIR", {}}}},
      {"COPY", 0, "", "Required parameter missing\n", {}},
      {"COPY A B C", 0, "", "Too many parameters - C\n", {}},
      {"COPY /Q D:\\FILES\\A.ZIP C:\\", 0, "", "Invalid switch - /Q\n", {{"c/A.ZIP", {}}}},
  };
  for (const Case& c : cases) check(c);
}

TEST(Commands, DriveWhoseFolderIsGone) {
  Tree t;
  make_tree(t);
  t.env["KORVANE_DRIVE_E"] = (t.root() / "gone").string();
  const cmdtest::Result r = t.run("COPY D:\\FILES\\A.ZIP E:\\");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Drive not ready\n");
  EXPECT_FALSE(t.has("gone"));
}

TEST(Commands, CopyCmdPresetAsks) {
  Tree t;
  make_tree(t);
  t.env["COPYCMD"] = "/-Y";
  const cmdtest::Result r = t.run("COPY D:\\FILES\\A.ZIP C:\\OLD.TXT", "N\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Overwrite C:\\OLD.TXT (Yes/No/All)?N\n" + kNone);
  EXPECT_EQ(t.get("c/OLD.TXT"), "old");
}

TEST(Commands, PathsStayInsideTheirDrive) {
  const Case cases[] = {
      {"COPY D:\\..\\ESCAPE.TXT C:\\", 0, kNone, "Invalid path\n", {{"c/ESCAPE.TXT", {}}}},
      {"COPY D:\\FILES\\..\\..\\ESCAPE.TXT C:\\", 0, kNone, "Invalid path\n", {{"c/ESCAPE.TXT", {}}}},
      {"COPY ..\\ESCAPE.TXT C:\\", 0, kNone, "Invalid path\n", {{"c/ESCAPE.TXT", {}}}},
      {"COPY D:\\FILES\\A.ZIP D:\\..\\OUT.ZIP", 0, kNone, "Invalid directory\n", {{"OUT.ZIP", {}}}},
      {"COPY D:\\FILES\\A.ZIP D:\\..\\", 0, kNone, "Invalid directory\n", {{"A.ZIP", {}}}},
      {"TYPE C:\\..\\ESCAPE.TXT", 0, "", "Invalid path\n", {}},
      {"DEL D:\\..\\*.TXT", 0, "", "Invalid path\n", {{"ESCAPE.TXT", "outside"}}},
      {"ECHO x > C:\\..\\OUT.TXT", 0, "", "Invalid directory\n", {{"OUT.TXT", {}}}},
      {"MD D:\\..\\NEWDIR", 0, "", "Unable to create directory\n", {{"NEWDIR", {}}}},
      {"CD D:\\..", 0, "", "Invalid directory\n", {}},
      // Inside the drive, ".." is fine.
      {"COPY D:\\FILES\\..\\FILES\\B.ZIP C:\\ >NUL", 0, "", "", {{"c/B.ZIP", kZipB}}},
  };
  for (const Case& c : cases) check(c);
}

TEST(Commands, DelRenMdRdMoveType) {
  const Case cases[] = {
      {"DEL D:\\FILES\\*.ZIP", 0, "", "",
       {{"d/FILES/A.ZIP", {}}, {"d/FILES/B.ZIP", {}}, {"d/FILES/NOTE.TXT", "note\r\n"}}},
      {"ERASE D:\\FILES\\A.ZIP", 0, "", "", {{"d/FILES/A.ZIP", {}}, {"d/FILES/B.ZIP", kZipB}}},
      {"DEL D:\\FILES\\NONE.*", 0, "", "File not found\n", {}},
      {"DEL C:\\RO.TXT", 0, "", "Access denied\n", {{"c/RO.TXT", "read only"}}},
      {"REN C:\\RO.TXT R2.TXT", 0, "", "", {{"c/R2.TXT", "read only"}}},
      {"DEL", 0, "", "Required parameter missing\n", {}},
      // All files: asked first; no answer (end of input) deletes nothing.
      {"DEL D:\\FILES\\*.*", 0, "All files in directory will be deleted!\nAre you sure (Y/N)?\n", "",
       {{"d/FILES/A.ZIP", kZipA}}},
      {"DEL D:\\FILES", 0, "All files in directory will be deleted!\nAre you sure (Y/N)?y\n", "",
       {{"d/FILES/A.ZIP", {}}, {"d/FILES/lower.txt", {}}, {"d/FILES/LONGFILENAME.TXT", "hidden"}}, "y\n"},
      {"DEL D:\\FILES\\*.* <C:\\YES.TXT >NUL", 0, "", "", {{"d/FILES/NOTE.TXT", {}}}},
      {"ECHO Y| DEL D:\\FILES\\*.* >NUL", 0, "", "", {{"d/FILES/NOTE.TXT", {}}}},
      {"REN D:\\FILES\\A.ZIP C.ZIP", 0, "", "", {{"d/FILES/A.ZIP", {}}, {"d/FILES/C.ZIP", kZipA}}},
      {"RENAME D:\\FILES\\*.ZIP *.OLD", 0, "", "", {{"d/FILES/A.OLD", kZipA}, {"d/FILES/B.OLD", kZipB}}},
      {"REN D:\\FILES\\A.ZIP B.ZIP", 0, "", "Duplicate file name or file not found\n",
       {{"d/FILES/A.ZIP", kZipA}, {"d/FILES/B.ZIP", kZipB}}},
      {"REN D:\\FILES\\NONE.ZIP X.ZIP", 0, "", "Duplicate file name or file not found\n", {}},
      {"REN D:\\FILES\\A.ZIP C:\\C.ZIP", 0, "", "Invalid parameter\n", {{"d/FILES/A.ZIP", kZipA}}},
      {"MD C:\\NEW", 0, "", "", {}},
      {"MKDIR D:\\FILES", 0, "", "Unable to create directory\n", {}},
      {"MD C:\\X\\Y", 0, "", "Unable to create directory\n", {{"c/X", {}}}},
      {"RD D:\\DL", 0, "", "", {{"d/DL", {}}}},
      {"RMDIR D:\\FILES", 0, "", "Invalid path, not directory,\nor directory not empty\n", {}},
      {"RD C:\\NOPE", 0, "", "Invalid path, not directory,\nor directory not empty\n", {}},
      {"RD C:\\", 0, "", "Invalid path, not directory,\nor directory not empty\n", {}},
      {"MOVE D:\\FILES\\A.ZIP C:\\", 0, "D:\\FILES\\A.ZIP => C:\\A.ZIP [ok]\n", "",
       {{"c/A.ZIP", kZipA}, {"d/FILES/A.ZIP", {}}}},
      {"MOVE D:\\FILES\\*.ZIP D:\\DL >NUL", 0, "", "", {{"d/DL/A.ZIP", kZipA}, {"d/DL/B.ZIP", kZipB}}},
      {"MOVE /Y D:\\FILES\\A.ZIP C:\\OLD.TXT", 0, "D:\\FILES\\A.ZIP => C:\\OLD.TXT [ok]\n", "", {{"c/OLD.TXT", kZipA}}},
      {"MOVE D:\\FILES\\*.ZIP C:\\ONE.ZIP", 0, "", "Cannot move multiple files to a single file\n",
       {{"d/FILES/A.ZIP", kZipA}}},
      {"MOVE D:\\DL D:\\LOADS", 0, "D:\\DL => D:\\LOADS [ok]\n", "", {{"d/DL", {}}}},
      {"MOVE D:\\FILES\\NONE.ZIP C:\\", 0, "", "File not found - D:\\FILES\\NONE.ZIP\n", {}},
      {"TYPE D:\\FILES\\NOTE.TXT", 0, "note\r\n", "", {}},
      {"TYPE D:\\FILES\\A.ZIP", 0, "AZ", "", {}},
      {"TYPE D:\\FILES\\NOTE.TXT >NUL", 0, "", "", {}},
      {"TYPE D:\\FILES\\NOTE.TXT > nul:", 0, "", "", {}},
      {"TYPE D:\\FILES\\NOTE.TXT >C:\\T.TXT", 0, "", "", {{"c/T.TXT", "note\r\n"}}},
      {"TYPE D:\\FILES\\NONE.TXT", 0, "", "File not found\n", {}},
  };
  for (const Case& c : cases) check(c);
}

TEST(Commands, RedirectionEchoDrivesAndDirectories) {
  const Case cases[] = {
      {"ECHO hello>C:\\E.TXT", 0, "", "", {{"c/E.TXT", "hello\r\n"}}},
      {"ECHO more>>C:\\OLD.TXT", 0, "", "", {{"c/OLD.TXT", "oldmore\r\n"}}},
      {"ECHO x > Q:\\X.TXT", 0, "", "Invalid drive specification\n", {}},
      {"ECHO x > C:\\NODIR\\X.TXT", 0, "", "Invalid directory\n", {}},
      {"ECHO x >", 0, "", "Syntax error\n", {}},
      {"TYPE <C:\\NONE.TXT", 0, "", "File not found\n", {}},
      {"ECHO.", 0, "\n", "", {}},
      {"ECHO", 0, "ECHO is on\n", "", {}},
      {"CD", 0, "C:\\\n", "", {}},
      {"CD D:", 0, "D:\\\n", "", {}},
      {"CD D:\\NOPE", 0, "", "Invalid directory\n", {}},
      {"CD Q:", 0, "", "Invalid drive specification\n", {}},
      {"Q:", 0, "", "Invalid drive specification\n", {}},
      {"D:", 0, "", "", {}},
      {"ECHO " + std::string(130, 'x'), 0, "", "Command line too long\n", {}},
      // The devices: NUL swallows, CON is the console.
      {"COPY D:\\FILES\\A.ZIP NUL", 0, kOne, "", {{"c/NUL", {}}}},
      {"COPY D:\\FILES\\NOTE.TXT CON", 0, "note\r\n" + kOne, "", {{"c/CON", {}}}},
      {"TYPE D:\\FILES\\NOTE.TXT >CON", 0, "note\r\n", "", {{"c/CON", {}}}},
      {"ECHO x >C:\\DL\\NUL", 0, "", "", {}},
      {"COPY CON C:\\TYPED.TXT", 0, "        1 file(s) copied\n", "", {{"c/TYPED.TXT", "typed\n"}}, "typed\n\x1aignored"},
      {"ECHO x >PRN", 0, "", "Device not available\n", {}},
      {"DIR D:\\DL /B", 0, "", "File not found\n", {}},
      {"DIR D:\\FILES\\NOTE.TXT /B", 0, "NOTE.TXT\n", "", {}},
  };
  for (const Case& c : cases) check(c);
}

// Names of host programs and every other unknown word: the DOS message, and
// nothing runs. Programs of those names that would leave a marker are put
// first on PATH, so that a command that started anything would show.
TEST(Commands, UnknownCommandsRunNothing) {
  const char* lines[] = {
      "ls",        "ls -l",         "rm -rf D:\\FILES",  "sh -c \"touch MARKER\"", "/bin/sh -c \"touch MARKER\"",
      "bash",      "cmd /c echo x", "CMD.EXE /C ECHO x", "C:\\COMMAND.COM",        "touch MARKER",
      "cp x y",    "FORMAT C:",     "XCOPY A B",         "notepad",                "/usr/bin/env",
      "./marker",  "..\\marker",    "$(touch MARKER)",   "`touch MARKER`",         "ECHOX hi",
  };
  for (const char* line : lines) {
    Tree t;
    make_tree(t);
    const std::filesystem::path bin = t.root() / "bin";
    std::filesystem::create_directories(bin);
    for (const char* name : {"ls", "rm", "sh", "bash", "cmd", "CMD.EXE", "touch", "cp", "FORMAT", "XCOPY", "notepad",
                             "env", "marker"}) {
      t.put(std::filesystem::path("bin") / name, "#!/bin/sh\necho ran > " + (t.root() / "MARKER").string() + "\n");
      std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    }
    t.put("c/marker", "#!/bin/sh\necho ran > " + (t.root() / "MARKER").string() + "\n");
    std::filesystem::permissions(t.c() / "marker", std::filesystem::perms::owner_all);
    t.put("c/COMMAND.COM", "not a program");
    t.env["PATH"] = bin.string() + ":/usr/bin:/bin";
    const cmdtest::Result r = t.run(line);
    EXPECT_EQ(r.status, 0) << line;
    EXPECT_EQ(r.out, "") << line;
    EXPECT_EQ(r.err, "Bad command or file name\n") << line;
    EXPECT_FALSE(t.has("MARKER")) << line << ": something ran";
    EXPECT_FALSE(t.has("c/MARKER")) << line << ": something ran";
    EXPECT_EQ(t.get("d/FILES/A.ZIP"), kZipA) << line;
  }
}

}  // namespace
