// CALL and batches named by a command, run by the real korvane-cmd: each
// batch keeps its caller's ECHO state and gives it back at its end, and the
// redirections of the line that names a batch bind that command alone (the
// batch runs once it is over, its output going where the line's would have).
#include <gtest/gtest.h>

#include "cmd_fixture.h"

namespace {

using cmdtest::FileCheck;
using cmdtest::Tree;

struct Case {
  const char* name;
  std::string batch;  // D:\REQ\RUN.BAT
  std::string out;    // standard output, exact
  std::vector<FileCheck> files = {};
  std::string line = "D:\\REQ\\RUN.BAT";  // the /C line
};

// D:\REQ holds the batches the cases call; C: holds OLD.TXT and YES.TXT,
// D:\FILES two files.
void make_tree(const Tree& t) {
  t.put("d/REQ/ON.BAT", "ECHO ON\r\nECHO\r\n");
  t.put("d/REQ/OFF.BAT", "@ECHO OFF\r\n");
  t.put("d/REQ/SHOW.BAT", "@ECHO\r\n");
  t.put("d/REQ/CHAIN.BAT", "ECHO ON\r\n@D:\\REQ\\SHOW\r\n");
  t.put("d/REQ/NEST.BAT", "ECHO ON\r\nCALL D:\\REQ\\OFF\r\nECHO\r\n");
  t.put("d/REQ/HELLO.BAT", "@ECHO hello\r\n");
  t.put("d/REQ/ARG.BAT", "@ECHO arg %1\r\n");
  t.put("d/REQ/ADD.BAT", "@ECHO added>>C:\\F.TXT\r\n");
  t.put("d/REQ/ASK.BAT", "@DEL D:\\FILES\\*.*\r\n");
  t.put("c/OLD.TXT", "old\r\n");
  t.put("c/YES.TXT", "Y\r\n");
  t.put("d/FILES/A.ZIP", "a");
  t.put("d/FILES/B.ZIP", "b");
}

void check(const Case& c) {
  Tree t;
  make_tree(t);
  t.put("d/REQ/RUN.BAT", c.batch);
  const cmdtest::Result r = t.run(c.line);
  EXPECT_EQ(r.status, 0) << c.name;
  EXPECT_EQ(r.out, c.out) << c.name;
  EXPECT_EQ(r.err, "") << c.name;
  cmdtest::expect_files(t, c.files, c.name);
}

TEST(Calls, EachBatchKeepsItsCallersEchoState) {
  const Case cases[] = {
      // The called batch starts with its caller's ECHO OFF, turns it on, and
      // the caller's OFF is back once it returns.
      {"ECHO ON in a called batch", "@echo off\r\nCALL D:\\REQ\\ON\r\nECHO\r\n",
       "\nC:\\>ECHO\nECHO is on\nECHO is off\n"},
      {"ECHO OFF in a called batch", "CALL D:\\REQ\\OFF\r\nECHO\r\n",
       "\nC:\\>CALL D:\\REQ\\OFF\n\nC:\\>ECHO\nECHO is on\n"},
      {"a called batch starts with the caller's state", "@echo off\r\nCALL D:\\REQ\\SHOW\r\n", "ECHO is off\n"},
      // A batch a called one chains to ends the call: the caller's state then.
      {"a chain inside a call", "@echo off\r\nCALL D:\\REQ\\CHAIN\r\nECHO\r\n", "ECHO is on\nECHO is off\n"},
      // Each level gives back its own caller's state.
      {"calls nested", "@echo off\r\nCALL D:\\REQ\\NEST\r\nECHO\r\n",
       "\nC:\\>CALL D:\\REQ\\OFF\n\nC:\\>ECHO\nECHO is on\nECHO is off\n"},
      // A chained batch replaces its caller: nothing to give back.
      {"a chain keeps what it set", "@echo off\r\nD:\\REQ\\ON\r\n", "\nC:\\>ECHO\nECHO is on\n"},
      // FOR calling a batch for each item.
      {"CALL from FOR", "@echo off\r\nFOR %%X IN (a b) DO CALL D:\\REQ\\ARG %%X\r\nECHO\r\n",
       "arg a\narg b\nECHO is off\n"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Calls, RedirectionsOfACallBindTheCallAlone) {
  const Case cases[] = {
      // F is made empty; the batch's output goes to the console.
      {"CALL >", "@echo off\r\nCALL D:\\REQ\\HELLO >C:\\F.TXT\r\n", "hello\n", {{"c/F.TXT", ""}}},
      {"CALL >>", "@echo off\r\nCALL D:\\REQ\\HELLO >>C:\\OLD.TXT\r\n", "hello\n", {{"c/OLD.TXT", "old\r\n"}}},
      {"CALL >NUL", "@echo off\r\nCALL D:\\REQ\\HELLO >NUL\r\nECHO after\r\n", "hello\nafter\n"},
      // F exists before the batch runs, so what the batch adds to it stays.
      {"the batch appends to F", "@echo off\r\nCALL D:\\REQ\\ADD >C:\\F.TXT\r\n", "", {{"c/F.TXT", "added\r\n"}}},
      // Input: the batch's question is asked of the console, not of the file.
      {"CALL <", "@echo off\r\nCALL D:\\REQ\\ASK <C:\\YES.TXT\r\n",
       "All files in directory will be deleted!\nAre you sure (Y/N)?\n", {{"d/FILES/A.ZIP", "a"}}},
      {"CALL from IF", "@echo off\r\nIF EXIST C:\\OLD.TXT CALL D:\\REQ\\HELLO >C:\\F.TXT\r\n", "hello\n",
       {{"c/F.TXT", ""}}},
      // A batch named without CALL, inside a batch and on the command line.
      {"chained >", "@echo off\r\nD:\\REQ\\HELLO >C:\\F.TXT\r\n", "hello\n", {{"c/F.TXT", ""}}},
      {"the command line", "", "hello\n", {{"c/F.TXT", ""}}, "D:\\REQ\\HELLO.BAT >C:\\F.TXT"},
      {"CALL on the command line", "", "hello\n", {{"c/F.TXT", ""}}, "CALL D:\\REQ\\HELLO >C:\\F.TXT"},
  };
  for (const Case& c : cases) check(c);
}

}  // namespace
