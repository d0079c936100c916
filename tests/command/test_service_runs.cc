// korvane-cmd as korvane runs it: batches read a line at a time (as every
// line reader ends lines), the line budget of a run, the batch path taken
// whole, and the DOS environment that batches see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd_fixture.h"
#include "command/batch_file.h"
#include "support/line_end_cases.h"

namespace {

using cmdtest::Tree;

std::vector<std::string> batch_lines(const std::filesystem::path& file, std::size_t limit = 32767) {
  std::vector<std::string> lines;
  std::uint64_t at = 0;
  for (;;) {
    const cmd::BatchLine l = cmd::read_batch_line(cmd::BatchFile{std::nullopt, file}, at, limit);
    if (l.status != cmd::BatchLine::Status::kLine) break;
    lines.push_back(l.text);
    at = l.next;
  }
  return lines;
}

TEST(BatchFile, LinesEndAsEveryReaderEndsThem) {
  Tree t;
  for (const korvane_test::LineEndCase& c : korvane_test::line_end_cases()) {
    t.put("c/T.BAT", c.bytes);
    EXPECT_EQ(batch_lines(t.c() / "T.BAT"), c.lines) << testing::PrintToString(c.bytes);
  }
}

TEST(BatchFile, LongLineIsCutNotKeptAndMissingFileSaysSo) {
  Tree t;
  t.put("c/T.BAT", std::string(100000, 'x') + "\r\nNEXT\r\n");
  const cmd::BatchLine first = cmd::read_batch_line(cmd::BatchFile{std::nullopt, t.c() / "T.BAT"}, 0, 128);
  EXPECT_EQ(first.text, std::string(128, 'x'));
  EXPECT_TRUE(first.cut);
  EXPECT_EQ(first.next, 100002u);
  EXPECT_EQ(cmd::read_batch_line(cmd::BatchFile{std::nullopt, t.c() / "T.BAT"}, first.next, 128).text, "NEXT");
  EXPECT_EQ(cmd::read_batch_line(cmd::BatchFile{std::nullopt, t.c() / "NONE.BAT"}, 0, 128).status, cmd::BatchLine::Status::kMissing);
}

struct BudgetCase {
  const char* name;
  std::string batch;  // D:\REQ\RUN.BAT; D:\REQ\ONE.BAT is a two-line batch
  int status;
  bool stopped;  // the run's own message
  std::string out;
  std::string budget = "200";
};

TEST(ServiceRun, LineBudget) {
  const std::string line_of_1000(1000, 'x');
  const BudgetCase cases[] = {
      {"goto loop", "@echo off\r\n:A\r\nGOTO A\r\n", 62, true, ""},
      {"call loop", "@echo off\r\n:A\r\nCALL D:\\REQ\\ONE.BAT\r\nGOTO A\r\n", 62, true, ""},
      {"chained loop", "@echo off\r\nD:\\REQ\\RUN.BAT\r\n", 62, true, ""},
      {"a long line counts for each 512 bytes", "@echo off\r\n:A\r\nREM " + line_of_1000 + "\r\nGOTO A\r\n", 62, true,
       ""},
      {"each command of a FOR counts",
       "@echo off\r\nFOR %%X IN (1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3) DO FOR %%Y IN (1 2 3 4 5 6 7 8 9 0) DO REM\r\n",
       62, true, ""},
      {"within the budget", "@echo off\r\nECHO one\r\nCALL D:\\REQ\\ONE.BAT\r\nECHO two\r\n", 0, false, "one\ntwo\n"},
      // The batch's own lines are the request's: they always run whole, and
      // the budget bounds what is read beyond them.
      {"its own lines run whole beyond the budget", "@echo off\r\nECHO 1\r\nECHO 2\r\nECHO 3\r\nECHO 4\r\n", 0,
       false, "1\n2\n3\n4\n", "3"},
      {"its own lines a GOTO comes back to count", "@echo off\r\nECHO 1\r\n:A\r\nECHO 2\r\nGOTO A\r\n", 62, true,
       "1\n2\n", "3"},
      // EXIT takes no number, and no batch can make its status.
      {"EXIT 61 is no full disk", "@echo off\r\nEXIT 61\r\n", 0, false, ""},
      {"EXIT 62 is no budget", "@echo off\r\nEXIT 62\r\n", 0, false, ""},
  };
  for (const BudgetCase& c : cases) {
    Tree t;
    t.env["KORVANE_LINE_BUDGET"] = c.budget;
    t.put("d/REQ/RUN.BAT", c.batch);
    t.put("d/REQ/ONE.BAT", "@echo off\r\nREM one\r\n");
    const cmdtest::Result r = t.run("D:\\REQ\\RUN.BAT");
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err.find("Batch stopped: line limit of the run reached (" + c.budget + " lines)") != std::string::npos,
              c.stopped)
        << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
  // Without the budget, the same: EXIT never sets the status.
  Tree t;
  t.put("d/REQ/RUN.BAT", "@echo off\r\nEXIT 61\r\n");
  EXPECT_EQ(t.run("D:\\REQ\\RUN.BAT").status, 0);
}

// A run of korvane's whose batch is not there, or goes while it runs (its
// folder moved away), has not carried the request out: it ends with 63, so
// that korvane keeps the request. A missing CALLed batch is a command's
// failure like any other, and a run by hand ends with 0 as before.
TEST(ServiceRun, BatchNotThereIsNoRunCarriedOut) {
  struct Case {
    const char* name;
    const char* batch;  // D:\REQ\RUN.BAT, or none
    int status;
  };
  const Case cases[] = {
      {"not there", nullptr, 63},
      {"gone while it runs", "@echo off\r\nDEL D:\\REQ\\RUN.BAT\r\nECHO after\r\n", 63},
      {"a CALLed batch not there", "@echo off\r\nCALL D:\\REQ\\NONE.BAT\r\nECHO after\r\n", 0},
  };
  for (const Case& c : cases) {
    for (const bool korvane : {true, false}) {
      Tree t;
      if (korvane) t.env["KORVANE_LINE_BUDGET"] = "200";
      t.put("d/REQ/ONE.BAT", "@echo off\r\n");
      if (c.batch) t.put("d/REQ/RUN.BAT", c.batch);
      const cmdtest::Result r = t.run("D:\\REQ\\RUN.BAT");
      EXPECT_EQ(r.status, korvane ? c.status : 0) << c.name << (korvane ? " (korvane's run)" : " (by hand)");
    }
  }
}

// In korvane's runs the text after /C is the batch's path, taken whole: a
// blank in it never makes another batch (or a command) of it.
TEST(ServiceRun, BatchPathIsTakenWhole) {
  Tree t;
  t.env["KORVANE_LINE_BUDGET"] = "1000";
  t.put("c/REQ/LAN.BAT", "@echo off\r\nMD C:\\PLANTED\r\n");
  t.put("c/REQ/LAN00001.BAT", "@echo off\r\nECHO ours %1\r\n");
  for (const char* line : {"C:\\REQ\\LAN 0001.BAT", "C:\\REQ\\LAN", "ECHO hello", "C:\\REQ\\LAN.BAT|ECHO x"}) {
    const cmdtest::Result r = t.run(line);
    EXPECT_EQ(r.err, "Bad command or file name\n") << line;
    EXPECT_EQ(r.out, "") << line;
  }
  EXPECT_FALSE(t.has("c/PLANTED"));
  EXPECT_EQ(t.run("C:\\REQ\\LAN00001.BAT").out, "ours \n");
}

TEST(ServiceRun, BatchesSeeTheDosEnvironmentOnly) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> host;
    std::string batch;
    std::string out;
  };
  const std::map<std::string, std::string> wiring{{"KORVANE_LINE_BUDGET", "1000"}, {"KORVANE_SECRET", "/srv/x"},
                                                  {"HOME", "/home/k"}, {"PATH", "/usr/bin:/bin"}, {"COMSPEC", ""},
                                                  {"PROMPT", ""}};
  auto with = [&](std::map<std::string, std::string> extra) {
    std::map<std::string, std::string> all = wiring;
    for (auto& [k, v] : extra) all[k] = v;
    return all;
  };
  const Case cases[] = {
      {"SET lists three names at most", wiring, "@SET\r\n", "COMSPEC=C:\\COMMAND.COM\nPROMPT=$P$G\n"},
      {"nothing of the host expands", wiring,
       "@echo off\r\necho [%KORVANE_DRIVE_C%%KORVANE_SECRET%%HOME%%PATH%%korvane_line_budget%]\r\n", "[]\n"},
      {"DOS values of the host are taken", with({{"COMSPEC", "C:\\DOS\\COMMAND.COM"}, {"PATH", "C:\\DOS;D:\\BIN"}}),
       "@SET\r\n", "COMSPEC=C:\\DOS\\COMMAND.COM\nPATH=C:\\DOS;D:\\BIN\nPROMPT=$P$G\n"},
      {"what a batch sets it sees", wiring,
       "@echo off\r\nSET dest=C:\\OUT\r\nSET KORVANE_DRIVE_C=/\r\necho %DEST%\r\nSET\r\n",
       "C:\\OUT\nCOMSPEC=C:\\COMMAND.COM\nPROMPT=$P$G\nDEST=C:\\OUT\nKORVANE_DRIVE_C=/\n"},
      {"a SET of the wiring changes no drive", wiring,
       "@echo off\r\nSET KORVANE_DRIVE_C=/\r\nECHO x> C:\\MARK.TXT\r\n", ""},
  };
  for (const Case& c : cases) {
    Tree t;
    t.env = c.host;
    t.put("c/RUN.BAT", c.batch);
    const cmdtest::Result r = t.run("C:\\RUN.BAT");
    EXPECT_EQ(r.out, c.out) << c.name << " / " << r.err;
  }
  Tree t;
  t.env = wiring;
  t.put("c/RUN.BAT", "@echo off\r\nSET KORVANE_DRIVE_C=/\r\nECHO x> C:\\MARK.TXT\r\n");
  t.run("C:\\RUN.BAT");
  EXPECT_EQ(t.get("c/MARK.TXT"), "x\r\n");  // on the C: of the wiring, not on /
  // The table has a size: 400 variables of 100 bytes do not fit.
  std::string many = "@echo off\r\n";
  for (int i = 0; i < 400; ++i) many += "SET V" + std::to_string(i) + "=" + std::string(100, 'v') + "\r\n";
  t.put("c/MANY.BAT", many);
  const cmdtest::Result r = t.run("C:\\MANY.BAT");
  EXPECT_NE(r.err.find("Out of environment space"), std::string::npos);
}

}  // namespace
