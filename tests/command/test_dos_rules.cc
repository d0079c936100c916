// DOS rules that batches rely on, checked on the real korvane-cmd against a
// real tree: line ends of output that goes into a file, joins with parts
// that are not there, ERRORLEVEL after the interpreter's own commands, and
// what IF EXIST finds.
#include <gtest/gtest.h>

#include <optional>

#include "cmd_fixture.h"

namespace {

using cmdtest::Tree;

const std::string kOne = "        1 file(s) copied\n";
const std::string kNone = "        0 file(s) copied\n";

// C: holds P1.TXT and P2.TXT (CR LF lines), LF.TXT (LF lines and a Ctrl-Z
// with text after it) and OLD.TXT; D:\FILES holds A.ZIP, a file whose host
// name is in small letters, one whose host name is no 8.3 name, and the
// folder SUB; D:\DIRS holds folders only; D:\REQ is where batches go.
void make_tree(const Tree& t) {
  t.put("c/P1.TXT", "one\r\n");
  t.put("c/P2.TXT", "two\r\n");
  t.put("c/LF.TXT", "a\nb\n\x1a" "after");
  t.put("c/OLD.TXT", "old\r\n");
  t.put("d/FILES/A.ZIP", "zip");
  t.put("d/FILES/lower.txt", "low");
  t.put("d/FILES/LONGFILENAME.TXT", "hidden");
  std::filesystem::create_directories(t.d() / "FILES" / "SUB");
  std::filesystem::create_directories(t.d() / "DIRS" / "INNER");
  std::filesystem::create_directories(t.d() / "REQ");
}

using cmdtest::FileCheck;

// One command line (`line`) or, when `batch` is set, a batch file D:\REQ\RUN.BAT.
struct Case {
  std::string line;
  std::string out;  // standard output, exact
  std::string err;  // standard error, exact
  std::vector<FileCheck> files = {};
  std::string stdin_data = {};
  bool batch = false;
};

// Runs the case in a fresh tree; the exit status is 0 whatever the outcome.
void check(const Case& c) {
  Tree t;
  make_tree(t);
  std::string line = c.line;
  if (c.batch) {
    t.put("d/REQ/RUN.BAT", c.line);
    line = "D:\\REQ\\RUN.BAT";
  }
  const cmdtest::Result r = t.run(line, c.stdin_data);
  EXPECT_EQ(r.status, 0) << c.line;
  EXPECT_EQ(r.out, c.out) << c.line;
  EXPECT_EQ(r.err, c.err) << c.line;
  cmdtest::expect_files(t, c.files, c.line);
}

// True when every LF of `s` comes right after a CR.
bool only_crlf(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
  return true;
}

TEST(DosRules, LinesIntoAFileEndWithCrLf) {
  const Case cases[] = {
      {"ECHO hello>C:\\NOTE.TXT", "", "", {{"c/NOTE.TXT", "hello\r\n"}}},
      // The blanks before > belong to ECHO's text.
      {"ECHO done  >C:\\END.TXT", "", "", {{"c/END.TXT", "done  \r\n"}}},
      {"ECHO x > C:\\X.TXT", "", "", {{"c/X.TXT", "x \r\n"}}},
      {"ECHO.>C:\\E.TXT", "", "", {{"c/E.TXT", "\r\n"}}},
      {"ECHO>C:\\E.TXT", "", "", {{"c/E.TXT", "ECHO is on\r\n"}}},
      {"ECHO more>>C:\\OLD.TXT", "", "", {{"c/OLD.TXT", "old\r\nmore\r\n"}}},
      {"CD>C:\\CD.TXT", "", "", {{"c/CD.TXT", "C:\\\r\n"}}},
      {"CD D:>C:\\CD.TXT", "", "", {{"c/CD.TXT", "D:\\\r\n"}}},
      // A text with line breaks of its own: each one ends its line.
      {"VER>C:\\V.TXT", "", "", {{"c/V.TXT", "\r\nKORVANE command interpreter 1.15\r\n\r\n"}}},
      {"COPY C:\\P1.TXT D:\\ >C:\\LOG.TXT", "", "", {{"c/LOG.TXT", "        1 file(s) copied\r\n"}}},
      {"COPY C:\\P1.TXT+C:\\P2.TXT D:\\J.TXT >C:\\LOG.TXT", "", "",
       {{"c/LOG.TXT", "C:\\P1.TXT\r\nC:\\P2.TXT\r\n        1 file(s) copied\r\n"}}},
      {"MOVE C:\\P1.TXT D:\\ >C:\\LOG.TXT", "", "", {{"c/LOG.TXT", "C:\\P1.TXT => D:\\P1.TXT [ok]\r\n"}}},
      {"DIR D:\\FILES\\A.ZIP /B >C:\\LOG.TXT", "", "", {{"c/LOG.TXT", "A.ZIP\r\n"}}},
      // A question and its answer, read from CR LF input.
      {"COPY /-Y C:\\P1.TXT C:\\OLD.TXT >C:\\LOG.TXT", "", "",
       {{"c/LOG.TXT", "Overwrite C:\\OLD.TXT (Yes/No/All)?n\r\n        0 file(s) copied\r\n"}, {"c/OLD.TXT", "old\r\n"}},
       "n\r\n"},
      // TYPE copies the file's bytes (up to a Ctrl-Z): LF ends stay LF, CR LF stay CR LF.
      {"TYPE C:\\LF.TXT >C:\\T.TXT", "", "", {{"c/T.TXT", "a\nb\n"}}},
      {"TYPE C:\\P1.TXT >C:\\T.TXT", "", "", {{"c/T.TXT", "one\r\n"}}},
      {"TYPE C:\\LF.TXT", "a\nb\n", "", {}},
      // A pipe goes through a file, as on DOS: the next command reads CR LF.
      {"ECHO hi| COPY CON C:\\P.TXT", kOne, "", {{"c/P.TXT", "hi\r\n"}}},
      // The console (korvane's pipe, a terminal, CON) keeps Linux line ends.
      {"ECHO hi", "hi\n", "", {}},
      {"ECHO hi>CON", "hi\n", "", {{"c/CON", {}}}},
      {"COPY C:\\P1.TXT D:\\", kOne, "", {}},
      // In a batch: SET keeps the blanks at the end of a value; the lines a
      // batch shows (echo on) go to the console, the command's output to its file.
      {"@echo off\r\nSET V=abc  \r\nECHO [%V%]>C:\\V.TXT\r\n", "", "", {{"c/V.TXT", "[abc  ]\r\n"}}, {}, true},
      {"ECHO hi>C:\\F.TXT\r\n", "\nC:\\>ECHO hi>C:\\F.TXT\n", "", {{"c/F.TXT", "hi\r\n"}}, {}, true},
  };
  for (const Case& c : cases) check(c);
}

TEST(DosRules, ListingsIntoAFileEndWithCrLf) {
  Tree t;
  make_tree(t);
  t.put("d/REQ/RUN.BAT", "@echo off\r\nSET KVNOTE=a b  \r\nSET >C:\\ENV.TXT\r\nDIR D:\\FILES >C:\\DIR.TXT\r\n"
                         "DIR D:\\FILES /W >C:\\WIDE.TXT\r\n");
  const cmdtest::Result r = t.run("D:\\REQ\\RUN.BAT");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string env = t.get("c/ENV.TXT");
  EXPECT_TRUE(only_crlf(env)) << env;
  EXPECT_NE(env.find("KVNOTE=a b  \r\n"), std::string::npos) << env;
  const std::string dir = t.get("c/DIR.TXT");
  EXPECT_TRUE(only_crlf(dir)) << dir;
  EXPECT_EQ(dir.rfind("\r\n Volume in drive D has no label\r\n Directory of D:\\FILES\r\n\r\n", 0), 0u) << dir;
  EXPECT_NE(dir.find("\r\nA        ZIP "), std::string::npos) << dir;
  EXPECT_NE(dir.find(" bytes free\r\n"), std::string::npos) << dir;
  const std::string wide = t.get("c/WIDE.TXT");
  EXPECT_TRUE(only_crlf(wide)) << wide;
  EXPECT_NE(wide.find("[SUB]"), std::string::npos) << wide;
}

TEST(DosRules, JoinPassesOverPartsThatAreNotThere) {
  const Case cases[] = {
      {"COPY P1.TXT+MISSING.TXT+P2.TXT C:\\ALL.TXT", "P1.TXT\nP2.TXT\n" + kOne, "",
       {{"c/ALL.TXT", "one\r\ntwo\r\n\x1a"}}},
      {"COPY MISSING.TXT+P1.TXT D:\\ALL.TXT", "P1.TXT\n" + kOne, "", {{"d/ALL.TXT", "one\r\n\x1a"}}},
      // A part in a folder that is not there, or a wildcard that finds nothing.
      {"COPY P1.TXT+C:\\NODIR\\X.TXT+P2.TXT C:\\ALL.TXT", "P1.TXT\nP2.TXT\n" + kOne, "",
       {{"c/ALL.TXT", "one\r\ntwo\r\n\x1a"}}},
      {"COPY P1.TXT+*.NO C:\\ALL.TXT", "P1.TXT\n" + kOne, "", {{"c/ALL.TXT", "one\r\n\x1a"}}},
      {"COPY /B P1.TXT+MISSING.TXT C:\\ALL.BIN", "P1.TXT\n" + kOne, "", {{"c/ALL.BIN", "one\r\n"}}},
      // No destination: the join takes the first part's name, there or not.
      {"COPY MISSING.TXT+P2.TXT", "P2.TXT\n" + kOne, "", {{"c/MISSING.TXT", "two\r\n\x1a"}, {"c/P2.TXT", "two\r\n"}}},
      {"COPY P1.TXT+MISSING.TXT", "P1.TXT\n" + kOne, "", {{"c/P1.TXT", "one\r\n\x1a"}}},
      // No part there: nothing written, an older destination left as it was.
      {"COPY NO1.TXT+NO2.TXT C:\\ALL.TXT", kNone, "File not found\n", {{"c/ALL.TXT", {}}}},
      {"COPY NO1.TXT+NO2.TXT C:\\OLD.TXT", kNone, "File not found\n", {{"c/OLD.TXT", "old\r\n"}}},
      {"COPY NO1.TXT+", kNone, "File not found\n", {{"c/NO1.TXT", {}}}},
      // A part on a drive that does not exist is a fault, not a missing part.
      {"COPY P1.TXT+Q:\\X.TXT C:\\ALL.TXT", kNone, "Invalid drive specification\n", {{"c/ALL.TXT", {}}}},
      // Without + a missing source is still a failure with its name.
      {"COPY MISSING.TXT C:\\ALL.TXT", kNone, "File not found - MISSING.TXT\n", {{"c/ALL.TXT", {}}}},
  };
  for (const Case& c : cases) check(c);
}

// A later part of a join that is the destination itself: its content was
// lost when the destination was begun, so it is dropped with DOS's message,
// and a join whose last part it was gets no closing Ctrl-Z. The destination
// as the first part is the join appended to, as before.
TEST(DosRules, JoinOntoOneOfItsOwnSources) {
  const std::string lost = "Content of destination lost before copy\n";
  const Case cases[] = {
      {"COPY /Y P2.TXT+P1.TXT P1.TXT", "P2.TXT\nP1.TXT\n" + kOne, lost, {{"c/P1.TXT", "two\r\n"}}},
      {"COPY /Y P2.TXT+P1.TXT+OLD.TXT P1.TXT", "P2.TXT\nP1.TXT\nOLD.TXT\n" + kOne, lost,
       {{"c/P1.TXT", "two\r\nold\r\n\x1a"}}},
      {"COPY /B /Y P2.TXT+P1.TXT C:\\P1.TXT", "P2.TXT\nP1.TXT\n" + kOne, lost, {{"c/P1.TXT", "two\r\n"}}},
      {"COPY P2.TXT+p1.txt P1.TXT /V /Y", "P2.TXT\nP1.TXT\n" + kOne, lost, {{"c/P1.TXT", "two\r\n"}}},
      // No destination: the first part's name, which a later part names again.
      {"COPY P1.TXT+P2.TXT+P1.TXT", "P1.TXT\nP2.TXT\nP1.TXT\n" + kOne, lost, {{"c/P1.TXT", "one\r\ntwo\r\n"}}},
      // The destination first: appended to, nothing lost.
      {"COPY P1.TXT+P2.TXT P1.TXT", "P1.TXT\nP2.TXT\n" + kOne, "", {{"c/P1.TXT", "one\r\ntwo\r\n\x1a"}}},
  };
  for (const Case& c : cases) check(c);
}

// Each failing command of the interpreter's own, followed by ERRORLEVEL
// tests: the level stays 0, as in a fresh DOS batch.
TEST(DosRules, OwnCommandsLeaveErrorlevelAsItWas) {
  struct Failing {
    std::string command;
    std::string err;  // its message: the command did fail
  };
  const Failing cases[] = {
      {"COPY MISSING.TXT D:\\ >NUL", "File not found - MISSING.TXT\n"},
      {"COPY NO1.TXT+NO2.TXT D:\\ALL.TXT >NUL", "File not found\n"},
      {"COPY P1.TXT C:\\P1.TXT >NUL", "File cannot be copied onto itself\n"},
      {"COPY P1.TXT C:\\NODIR\\ >NUL", "Invalid directory\n"},
      {"COPY /Q P1.TXT D:\\", "Invalid switch - /Q\n"},
      {"COPY", "Required parameter missing\n"},
      {"DEL NONE.TXT", "File not found\n"},
      {"MD D:\\FILES", "Unable to create directory\n"},
      {"RD D:\\NOPE", "Invalid path, not directory,\nor directory not empty\n"},
      {"REN NONE.TXT X.TXT", "Duplicate file name or file not found\n"},
      {"MOVE NONE.TXT D:\\", "File not found - NONE.TXT\n"},
      {"TYPE NONE.TXT", "File not found\n"},
      {"CD D:\\NOPE", "Invalid directory\n"},
      {"Q:", "Invalid drive specification\n"},
      {"DIR D:\\DIRS\\*.TXT >NUL", "File not found\n"},
      {"SET =x", "Syntax error\n"},
      {"ECHO x >Q:\\X.TXT", "Invalid drive specification\n"},
      {"TYPE <NONE.TXT", "File not found\n"},
      {"ECHO x >", "Syntax error\n"},
      {"IF EXIST P1.TXT", "Syntax error\n"},
      {"FOR %%F IN P1.TXT DO ECHO", "Syntax error\n"},
      {"CALL D:\\REQ\\NONE.BAT", "Bad command or file name\n"},
      {"rm -rf D:\\FILES", "Bad command or file name\n"},
      {"ECHO " + std::string(130, 'x'), "Command line too long\n"},
  };
  for (const Failing& f : cases) {
    const std::string batch = "@echo off\r\n" + f.command +
                              "\r\nIF ERRORLEVEL 1 ECHO level 1\r\nIF NOT ERRORLEVEL 1 ECHO below 1\r\n"
                              "IF ERRORLEVEL 0 ECHO level 0\r\n";
    check({batch, "below 1\nlevel 0\n", f.err, {}, {}, true});
  }
}

TEST(DosRules, ExitStatusIsNoErrorlevel) {
  const Case cases[] = {
      // EXIT takes no number on DOS: the words after it change nothing.
      {"@echo off\r\nEXIT 3\r\nECHO not run\r\n", "", "", {}, {}, true},
      {"EXIT 7", "", "", {}},
      {"@echo off\r\nCOPY MISSING.TXT D:\\ >NUL\r\n", "", "File not found - MISSING.TXT\n", {}, {}, true},
      {"COPY MISSING.TXT D:\\", kNone, "File not found - MISSING.TXT\n", {}},
      {"NOSUCH", "", "Bad command or file name\n", {}},
  };
  for (const Case& c : cases) check(c);
  Tree t;
  make_tree(t);
  const cmdtest::Result r = t.run_args({cmdtest::korvane_cmd()}, "COPY MISSING.TXT D:\\ >NUL\nEXIT 9\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "File not found - MISSING.TXT\n");
}

TEST(DosRules, IfExistFindsFilesOnly) {
  struct Exists {
    const char* name;
    bool found;
  };
  const Exists cases[] = {
      {"D:\\FILES\\A.ZIP", true},
      {"d:\\files\\a.zip", true},
      {"D:\\FILES\\LOWER.TXT", true},
      {"D:\\FILES\\LONGFILENAME.TXT", false},
      {"P1.TXT", true},
      {"D:\\FILES\\NONE.ZIP", false},
      // Folders are never found, however named.
      {"D:\\FILES", false},
      {"D:\\FILES\\", false},
      {"D:\\FILES\\SUB", false},
      {"D:\\FILES\\.", false},
      {"D:\\FILES\\SUB\\..", false},
      {"D:\\", false},
      {"D:", false},
      // Wildcards find files only.
      {"D:\\FILES\\*.ZIP", true},
      {"D:\\FILES\\A.Z?P", true},
      {"D:\\FILES\\*.EXE", false},
      {"D:\\FILES\\S*.*", false},
      {"D:\\DIRS\\*.*", false},
      {"D:\\NOPE\\*.*", false},
      // A device is there in every folder that exists: DIR\NUL is the folder test.
      {"D:\\FILES\\NUL", true},
      {"D:\\FILES\\SUB\\NUL", true},
      {"D:\\DIRS\\INNER\\NUL", true},
      {"d:\\files\\nul", true},
      {"D:NUL", true},
      {"NUL", true},
      {"NUL:", true},
      {"NUL.TXT", true},
      {"CON", true},
      {"D:\\FILES\\PRN", true},
      {"D:\\NOPE\\NUL", false},
      {"D:\\NOPE\\CON", false},
      {"D:\\FILES\\A.ZIP\\NUL", false},
      {"Q:\\NUL", false},
      {"Q:\\A.ZIP", false},
  };
  for (const Exists& e : cases) {
    const std::string name = e.name;
    check({"IF EXIST " + name + " ECHO yes", e.found ? "yes\n" : "", "", {}});
    check({"IF NOT EXIST " + name + " ECHO no", e.found ? "" : "no\n", "", {}});
  }
}

}  // namespace
