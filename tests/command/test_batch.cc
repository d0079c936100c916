// Batch files run by the real korvane-cmd: echo, labels, GOTO, IF, SET,
// arguments, EXIT, line ends, the line length limit and the exit status.
#include <gtest/gtest.h>

#include <optional>

#include "cmd_fixture.h"

namespace {

using cmdtest::FileCheck;
using cmdtest::Tree;

// One batch and what its run must show: check() compares status, out and err for exact equality.
// The last two members have default values, so a row may stop after the status, as "empty batch"
// does.
struct Case {
  const char* name;
  std::string batch;  // written to D:\REQ\RUN.BAT
  std::string out;
  std::string err;
  int status;
  // Paths are relative to the tree's root, so drive D: is written "d/...". An entry whose data is
  // {} says the path must be absent: {"d/DL/X.ZIP", {}} fails if the copy left anything there.
  std::vector<FileCheck> files = {};
  // The text is appended to the path as it stands, so it has to bring its own leading blank: "
  // one" gives D:\REQ\RUN.BAT one.
  std::string args = {};  // after the batch path on the /C line
};

// Builds a new tree for every case, so that files copied or deleted by one batch cannot change the
// result of the next. The comparisons are non-fatal, and a missing file ends expect_files() alone,
// so the remaining cases still run.
void check(const Case& c) {
  Tree t;
  t.put("d/FILES/A.ZIP", "zip-a");
  t.put("d/FILES/B.ZIP", "zip-b");
  // put() writes in binary mode, so CR LF, a lone LF and Ctrl-Z reach the interpreter byte for
  // byte as the case spells them.
  t.put("d/REQ/RUN.BAT", c.batch);
  // The folder has to be there before the run, because COPY does not make one: a destination in a
  // missing folder is an "Invalid directory".
  std::filesystem::create_directories(t.d() / "DL");
  // The child starts in the C folder, as t.cwd is left empty. That is why the expected prompts
  // begin with C:\> although the batch itself lies on D:.
  const cmdtest::Result r = t.run("D:\\REQ\\RUN.BAT" + c.args);
  EXPECT_EQ(r.status, c.status) << c.name;
  EXPECT_EQ(r.out, c.out) << c.name;
  EXPECT_EQ(r.err, c.err) << c.name;
  cmdtest::expect_files(t, c.files, c.name);
}

const std::string kOne = "        1 file(s) copied\n";

// Redirecting to nul: takes away standard output alone. A failed COPY therefore loses its count
// line but still shows its reason on standard error, and the batch goes on with the next line.
TEST(Batch, StagingBatchRunsSilently) {
  // In the Ctrl-Z row the literal is split after \x1a because a hex escape takes in every hex
  // digit that follows, and the E of ECHO is one.
  const Case cases[] = {
      {"request batch", "@echo off\r\nCOPY D:\\FILES\\A.ZIP D:\\DL\\A.ZIP >nul:\r\nCOPY D:\\FILES\\B.ZIP D:\\DL\\B.ZIP >nul:\r\n",
       "", "", 0, {{"d/DL/A.ZIP", "zip-a"}, {"d/DL/B.ZIP", "zip-b"}}},
      {"failing line still shows why", "@echo off\r\nCOPY D:\\FILES\\X.ZIP D:\\DL\\X.ZIP >nul:\r\n", "",
       "File not found - D:\\FILES\\X.ZIP\n", 0, {{"d/DL/X.ZIP", {}}}},
      {"a failure, then a success",
       "@echo off\r\nCOPY D:\\FILES\\X.ZIP D:\\DL >nul:\r\nCOPY D:\\FILES\\A.ZIP D:\\DL >nul:\r\n", "",
       "File not found - D:\\FILES\\X.ZIP\n", 0, {{"d/DL/A.ZIP", "zip-a"}}},
      {"empty request", "@echo off\r\n", "", "", 0},
      {"empty batch", "", "", "", 0},
      {"LF alone, no last line end, blank lines",
       "@echo off\n\n   \nCOPY D:\\FILES\\A.ZIP D:\\DL >nul:\n\r\nCOPY D:\\FILES\\B.ZIP D:\\DL >nul:", "", "", 0,
       {{"d/DL/A.ZIP", "zip-a"}, {"d/DL/B.ZIP", "zip-b"}}},
      {"Ctrl-Z ends the file", "@echo off\r\nECHO one\r\n\x1a" "ECHO two\r\n", "one\n", "", 0},
  };
  for (const Case& c : cases) check(c);
}

// With echo on, a line is shown as an empty line, the prompt and the line's text, followed by its
// output: ECHO hi gives "\nC:\>ECHO hi\nhi\n". The shown text ends in LF although the batch line
// ends in CR LF.
TEST(Batch, EchoShowsEachLineAfterThePrompt) {
  // ECHO drops one separator and keeps the other blanks, so three blanks before "two" come out as
  // two. In the label row :START stands before @echo off, which proves that labels stay hidden
  // even while echo is on.
  const Case cases[] = {
      {"echo on by default", "ECHO hi\r\nCOPY D:\\FILES\\A.ZIP D:\\DL\r\n",
       "\nC:\\>ECHO hi\nhi\n\nC:\\>COPY D:\\FILES\\A.ZIP D:\\DL\n" + kOne, "", 0},
      {"@ hides one line", "@ECHO hi\r\nREM x\r\n", "hi\n\nC:\\>REM x\n", "", 0},
      {"ECHO OFF shows itself only", "ECHO OFF\r\nECHO hi\r\nECHO\r\nECHO ON\r\nECHO\r\n",
       "\nC:\\>ECHO OFF\nhi\nECHO is off\n\nC:\\>ECHO\nECHO is on\n", "", 0},
      {"ECHO. and text", "@echo off\r\necho.\r\necho   two  blanks \r\necho:x\r\n", "\n  two  blanks \nx\n", "", 0},
      {"labels are never shown", ":START\r\n@echo off\r\n:END\r\n", "", "", 0},
      {"the prompt follows drive and directory", "D:\r\nCD FILES\r\nCD\r\n",
       "\nC:\\>D:\n\nD:\\>CD FILES\n\nD:\\FILES>CD\nD:\\FILES\n", "", 0},
  };
  for (const Case& c : cases) check(c);
}

// Labels match without regard to case and by their first word, so goto :Done finds ":done extra".
// Variable names ignore case too, while IF a==A compares exactly and is false.
TEST(Batch, GotoIfSetArguments) {
  // The looping row needs %N% expanded anew each time a line is reached: N grows from empty to x,
  // xx and xxx, and the fourth test of the IF leaves the loop.
  const Case cases[] = {
      {"GOTO skips", "@echo off\r\nGOTO there\r\nECHO skipped\r\n:THERE\r\nECHO here\r\n", "here\n", "", 0},
      {"GOTO with colon and case", "@echo off\r\ngoto :Done\r\nECHO skipped\r\n:done extra\r\nECHO here\r\n", "here\n", "",
       0},
      {"GOTO loops back", "@echo off\r\nSET N=\r\n:AGAIN\r\nIF \"%N%\"==\"xxx\" GOTO OUT\r\nSET N=%N%x\r\nGOTO AGAIN\r\n:OUT\r\nECHO %N%\r\n",
       "xxx\n", "", 0},
      {"missing label ends the batch", "@echo off\r\nGOTO NOWHERE\r\nECHO not run\r\n", "", "Label not found\n", 0},
      {"IF EXIST", "@echo off\r\nIF EXIST D:\\FILES\\A.ZIP ECHO yes\r\nIF EXIST D:\\FILES\\X.ZIP ECHO no\r\n", "yes\n", "", 0},
      {"IF NOT EXIST with wildcards and folders",
       "@echo off\r\nIF NOT EXIST D:\\FILES\\*.EXE ECHO none\r\nIF EXIST D:\\FILES\\*.ZIP ECHO some\r\n"
       "IF EXIST D:\\FILES\\NUL ECHO folder\r\nIF EXIST D:\\NOPE\\NUL ECHO wrong\r\n",
       "none\nsome\nfolder\n", "", 0},
      {"IF ERRORLEVEL after a failing COPY: COPY leaves it at 0",
       "@echo off\r\nCOPY D:\\FILES\\X.ZIP D:\\DL >nul:\r\nIF ERRORLEVEL 1 ECHO wrong\r\n"
       "COPY D:\\FILES\\A.ZIP D:\\DL >nul:\r\nIF ERRORLEVEL 1 ECHO wrong\r\nIF NOT ERRORLEVEL 1 ECHO fine\r\n",
       "fine\n", "File not found - D:\\FILES\\X.ZIP\n", 0},
      {"IF strings", "@echo off\r\nIF a==a ECHO same\r\nIF a==A ECHO wrong\r\nIF NOT \"%1\"==\"\" ECHO arg %1\r\n",
       "same\narg one\n", "", 0, {}, " one"},
      {"IF without a command", "@echo off\r\nIF EXIST D:\\FILES\\A.ZIP\r\n", "", "Syntax error\n", 0},
      {"SET and expansion", "@echo off\r\nSET DEST=D:\\DL\r\nCOPY D:\\FILES\\A.ZIP %dest%\\NEW.ZIP >nul:\r\nECHO 100%%\r\n",
       "100%\n", "", 0, {{"d/DL/NEW.ZIP", "zip-a"}}},
      {"SET removes", "@echo off\r\nSET X=1\r\nSET X=\r\nECHO [%X%]\r\n", "[]\n", "", 0},
      {"arguments and SHIFT", "@echo off\r\nECHO %0 %1 %2\r\nSHIFT\r\nECHO %1\r\n", "D:\\REQ\\RUN.BAT a b\nb\n", "", 0,
       {}, " a b"},
      {"EXIT ends the batch; its number is passed over", "@echo off\r\nECHO one\r\nEXIT 3\r\nECHO two\r\n", "one\n", "", 0},
      {"EXIT after a failure", "@echo off\r\nCOPY D:\\FILES\\X.ZIP D:\\DL >nul:\r\nEXIT\r\nECHO two\r\n", "",
       "File not found - D:\\FILES\\X.ZIP\n", 0},
      {"unknown command", "@echo off\r\nrm -rf D:\\FILES\r\nECHO after\r\n", "after\n", "Bad command or file name\n", 0,
       {{"d/FILES/A.ZIP", "zip-a"}}},
      {"FOR over files and words",
       "@echo off\r\nFOR %%F IN (D:\\FILES\\*.ZIP) DO COPY %%F D:\\DL >nul:\r\nFOR %%X IN (a b) DO ECHO %%X\r\n", "a\nb\n",
       "", 0, {{"d/DL/A.ZIP", "zip-a"}, {"d/DL/B.ZIP", "zip-b"}}},
      {"REM neither pipes nor redirects", "@echo off\r\nREM | rm x > C:\\R.TXT\r\n", "", "", 0, {{"c/R.TXT", {}}}},
      {"pipe into a question", "@echo off\r\nECHO Y| DEL D:\\FILES\\*.* >nul:\r\nIF NOT EXIST D:\\FILES\\*.ZIP ECHO gone\r\n",
       "gone\n", "", 0},
  };
  for (const Case& c : cases) check(c);
}

TEST(Batch, LongLinesAreNotCarriedOut) {
  // 127 characters run; 128 do not, and the batch goes on with the next line.
  const std::string path127 = "D:\\DL\\" + std::string(8, 'N') + ".ZIP";
  // The command has 44 characters so far: 20 up to the blank after A.ZIP, 18 for the destination
  // and 6 for the redirection.
  std::string line127 = "COPY D:\\FILES\\A.ZIP " + path127 + " >nul:";
  // Adds 83 blanks to reach 127. The subtraction is unsigned, so the command before padding must
  // not grow past 127 characters, or the count wraps to a huge number.
  line127 += std::string(127 - line127.size(), ' ');
  ASSERT_EQ(line127.size(), 127u);
  // The extra blank changes nothing but the length, so the two rows differ in the limit alone. It
  // also shows that trailing blanks count.
  const std::string line128 = line127 + " ";
  // The last row measures the line after expansion: ECHO %X%%X% is 11 characters as written but 5
  // + 200 = 205 once X is filled in. The SET line itself has 106 and passes.
  const Case cases[] = {
      {"127 characters", "@echo off\r\n" + line127 + "\r\n", "", "", 0, {{"d/DL/NNNNNNNN.ZIP", "zip-a"}}},
      {"128 characters", "@echo off\r\n" + line128 + "\r\nECHO next\r\n", "next\n", "Command line too long\n", 0,
       {{"d/DL/NNNNNNNN.ZIP", {}}}},
      {"too long after expansion", "@echo off\r\nSET X=" + std::string(100, 'x') + "\r\nECHO %X%%X%\r\n", "",
       "Command line too long\n", 0},
  };
  for (const Case& c : cases) check(c);
}

// The cases share one tree, which works because these batches do nothing but echo text and start
// one another.
TEST(Batch, HowABatchIsNamed) {
  Tree t;
  t.put("d/REQ/RUN.BAT", "@echo off\r\nECHO ran %1\r\n");
  t.put("d/REQ/NEXT.BAT", "@echo off\r\nECHO next %1\r\n");
  // CALL comes back to the caller, so "back" is printed. Naming a batch without CALL hands control
  // over for good, so "never" is not.
  t.put("d/REQ/CALLER.BAT", "@echo off\r\nCALL D:\\REQ\\NEXT one\r\nECHO back\r\nD:\\REQ\\NEXT.BAT two\r\nECHO never\r\n");
  struct Named {
    std::string line;
    std::string out;
    std::string err;
    int status;
  };
  // A batch may be given by its DOS path, in either case and without .BAT, or by its host path.
  // Without an argument %1 is empty, which leaves the blank after "ran".
  const Named cases[] = {
      {"D:\\REQ\\RUN.BAT", "ran \n", "", 0},
      {"d:\\req\\run.bat x", "ran x\n", "", 0},
      {"D:\\REQ\\RUN", "ran \n", "", 0},
      {(t.d() / "REQ" / "RUN.BAT").string() + " host", "ran host\n", "", 0},
      {"D:\\REQ\\CALLER.BAT", "next one\nback\nnext two\n", "", 0},
      {"D:\\REQ\\NONE.BAT", "", "Bad command or file name\n", 0},
      {(t.d() / "REQ" / "NONE.BAT").string(), "", "Bad command or file name\n", 0},
      {"/bin/sh", "", "Bad command or file name\n", 0},
  };
  for (const Named& c : cases) {
    const cmdtest::Result r = t.run(c.line);
    EXPECT_EQ(r.status, c.status) << c.line;
    EXPECT_EQ(r.out, c.out) << c.line;
    EXPECT_EQ(r.err, c.err) << c.line;
  }
}

// Started without /C, the interpreter takes its lines from standard input, here with LF and CR LF
// mixed. The exact output shows that neither prompts nor the lines themselves are printed.
TEST(Batch, CommandLinesFromStandardInput) {
  Tree t;
  t.put("d/FILES/A.ZIP", "zip-a");
  const cmdtest::Result r =
      t.run_args({cmdtest::korvane_cmd()}, "ECHO hi\nCOPY D:\\FILES\\A.ZIP C:\\ >NUL\r\nEXIT 4\nECHO no\n");
  // EXIT ends the session, so "no" is missing from the output, but its number 4 does not become
  // the exit status.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "hi\n");
  EXPECT_EQ(t.get("c/A.ZIP"), "zip-a");
}

TEST(Batch, NoDriveHoldsTheWorkingDirectory) {
  Tree t;
  // The tree's root is the parent of both drive folders and so lies inside neither of them.
  t.cwd = t.root();
  const cmdtest::Result r = t.run("ECHO hi");
  // Here the interpreter cannot start its work, which gives status 1; a command that fails in a
  // running line gives 0 in the other cases.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 tests for a prefix, so whatever follows these words in the message is
  // left open.
  EXPECT_EQ(r.err.rfind("korvane-cmd: No drive holds the working directory", 0), 0u) << r.err;
}

TEST(Batch, DriveChangeAndCdCarryOverLines) {
  Tree t;
  t.put("d/FILES/A.ZIP", "zip-a");
  // A.ZIP has no path and is found only if both D: and CD FILES still hold on the later line. C:
  // without a path means the current folder there, which is the root, so the copy is c/A.ZIP.
  t.put("d/REQ/RUN.BAT", "@echo off\r\nD:\r\nCD FILES\r\nCOPY A.ZIP C: >nul:\r\nCD ..\r\nCD\r\nC:\r\nCD\r\n");
  const cmdtest::Result r = t.run("D:\\REQ\\RUN.BAT");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "D:\\\nC:\\\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(t.get("c/A.ZIP"), "zip-a");
}

}  // namespace
