// PATH and PROMPT in batches run by the real korvane-cmd: PATH shows, sets
// and clears the path and a bare name is found as a batch in the folders it
// lists; PROMPT's codes shape the prompt before each echoed line.
#include <gtest/gtest.h>

#include <regex>

#include "cmd_fixture.h"

namespace {

using cmdtest::Tree;

struct Case {
  std::string batch;  // D:\RUN.BAT
  std::string out;
  std::string err = {};
};

// D:\BAT\TOOL.BAT and C:\LOCAL\TOOL.BAT say who they are.
void check(const Case& c) {
  Tree t;
  t.put("d/BAT/TOOL.BAT", "@ECHO tool on D: %0 %1\r\n");
  t.put("c/LOCAL/TOOL.BAT", "@ECHO tool on C: %0\r\n");
  t.put("d/RUN.BAT", c.batch);
  const cmdtest::Result r = t.run("D:\\RUN.BAT");
  EXPECT_EQ(r.status, 0) << c.batch;
  EXPECT_EQ(r.out, c.out) << c.batch;
  EXPECT_EQ(r.err, c.err) << c.batch;
}

TEST(PathPrompt, PathShowsSetsAndClears) {
  const Case cases[] = {
      {"@echo off\r\nPATH\r\n", "No Path\n"},
      {"@echo off\r\nPATH d:\\bat;c:\\\r\nPATH\r\n", "PATH=D:\\BAT;C:\\\n"},
      {"@echo off\r\nPATH=D:\\BAT\r\nPATH\r\n", "PATH=D:\\BAT\n"},
      {"@echo off\r\nPATH D:\\BAT\r\nPATH ;\r\nPATH\r\nSET\r\n", "No Path\nCOMSPEC=C:\\COMMAND.COM\nPROMPT=$P$G\n"},
      {"@echo off\r\nSET PATH=d:\\bat\r\nPATH\r\n", "PATH=d:\\bat\n"},
  };
  for (const Case& c : cases) check(c);
}

TEST(PathPrompt, BareNamesAreFoundThroughThePath) {
  const Case cases[] = {
      {"@echo off\r\nPATH D:\\NOPE;D:\\BAT\r\nCALL TOOL one\r\nECHO back\r\n", "tool on D: TOOL one\nback\n"},
      {"@echo off\r\nPATH D:\\BAT\\\r\nCALL tool.bat\r\n", "tool on D: tool.bat \n"},
      // Without CALL the batch found takes the place of the running one.
      {"@echo off\r\nPATH D:\\BAT\r\nTOOL two\r\nECHO never\r\n", "tool on D: TOOL two\n"},
      // The current directory comes first.
      {"@echo off\r\nPATH D:\\BAT\r\nCD C:\\LOCAL\r\nCALL TOOL\r\n", "tool on C: TOOL\n"},
      // A name with a directory, or one that is no batch's, is not looked for there.
      {"@echo off\r\nPATH D:\\BAT\r\nCALL C:TOOL\r\n", "", "Bad command or file name\n"},
      {"@echo off\r\nPATH D:\\BAT\r\nTOOL.EXE\r\n", "", "Bad command or file name\n"},
      {"@echo off\r\nCALL TOOL\r\n", "", "Bad command or file name\n"},
      {"@echo off\r\nPATH D:\\BAT\r\nPATH ;\r\nCALL TOOL\r\n", "", "Bad command or file name\n"},
  };
  for (const Case& c : cases) check(c);
}

TEST(PathPrompt, PromptCodesShapeTheEchoedLines) {
  struct Prompt {
    std::string spec;  // the text after PROMPT
    std::string shown;
  };
  const Prompt cases[] = {
      {"$N$G", "C>"},
      {"$p$g", "C:\\>"},
      {"$Q$$$L$B", "=$<|"},
      {"[$P] ", "[C:\\] "},
      {"$V:", "KORVANE command interpreter 1.15:"},
      {"a$_b$G", "a\nb>"},
      {"ab$H$G", "ab\b \b>"},
      {"$E[0m$G", "\x1b[0m>"},
      {"x$Ay$", "xy"},
      {"=$N:", "C:"},
      {"", "C:\\>"},
  };
  for (const Prompt& p : cases) {
    const std::string set = p.spec.empty() ? "PROMPT" : "PROMPT " + p.spec;
    check({set + "\r\nECHO x\r\n", "\nC:\\>" + set + "\n\n" + p.shown + "ECHO x\nx\n"});
  }
  // The prompt follows the drive and directory.
  check({"@PROMPT [$P]\r\nD:\r\nCD BAT\r\nREM\r\n", "\n[C:\\]D:\n\n[D:\\]CD BAT\n\n[D:\\BAT]REM\n"});
  // The date as DOS writes it, with its day.
  Tree t;
  t.put("d/RUN.BAT", "@PROMPT $D$G\r\nREM\r\n");
  const cmdtest::Result r = t.run("D:\\RUN.BAT");
  EXPECT_TRUE(std::regex_match(r.out, std::regex("\n(Sun|Mon|Tue|Wed|Thu|Fri|Sat) \\d\\d-\\d\\d-\\d{4}>REM\n"))) << r.out;
}

}  // namespace
