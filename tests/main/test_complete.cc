// A translated request run and completed, and the rounds that cannot be.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "main/cycle.h"
#include "main_fixture.h"
#include "platform/search.h"

namespace korvane::testing {
namespace {

class CompleteTest : public MainTest {
 protected:
  void SetUp() override {
    MainTest::SetUp();
    RequestDir = "C:\\REQ\\";
    RequestDrive = "C:";
    DriveList.at(1) = "D:";
    put(root_ / "REQ" / "LAN00001.REQ", "COPY D:\\A X:\\B\r\n");
    const char* old = getenv("COMSPEC");
    had_comspec_ = old != nullptr;
    if (old) old_comspec_ = old;
  }
  void TearDown() override {
    if (had_comspec_) {
      setenv("COMSPEC", old_comspec_.c_str(), 1);
    } else {
      unsetenv("COMSPEC");
    }
    MainTest::TearDown();
  }
  // One round of the cycle for the request in the folder.
  void round() {
    FindBuffer = dos::repeat(128, 0);
    dos::find_first(RequestDir + "LAN?????.REQ", FindBuffer);
    ASSERT_TRUE(translate_request());
    run_and_complete();
  }
  fs::path req() const { return root_ / "REQ" / "LAN00001.REQ"; }
  fs::path bat() const { return root_ / "REQ" / "LAN00001.BAT"; }

  bool had_comspec_ = false;
  std::string old_comspec_;
};

TEST_F(CompleteTest, CarriedOutBatchAndRequestGo) {
  // An interpreter that only records its command line.
  put(root_ / "interp.sh", "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/ran\"\n");
  fs::permissions(root_ / "interp.sh", fs::perms::owner_all);
  setenv("COMSPEC", (root_ / "interp.sh").c_str(), 1);
  round();
  EXPECT_EQ(get(root_ / "ran"), "/C C:\\REQ\\LAN00001.BAT\n");
  EXPECT_FALSE(fs::exists(bat()));
  EXPECT_FALSE(fs::exists(req()));
}

TEST_F(CompleteTest, InterpreterThatCannotStartLeavesTheRequest) {
  setenv("COMSPEC", (root_ / "missing-interpreter").c_str(), 1);
  round();
  round();
  EXPECT_TRUE(fs::exists(req()));
  EXPECT_FALSE(fs::exists(bat()));  // the batch we made is removed
  EXPECT_EQ(RecentLines.at(2), "\xC0\xC4\x10 D:\\A ");
  EXPECT_EQ(RecentLines.at(3).substr(0, 23), "LAN00001.BAT  not run: ");
  EXPECT_TRUE(RecentLines.at(4).empty());  // the second round records nothing
  EXPECT_EQ(DriveHits.at(1), 1);
}

// A batch whose name is taken by a folder: the request is not taken (the poll
// passes it over), the failure is shown once, nothing of the request is run.
TEST_F(CompleteTest, BatchThatCannotBeMadeLeavesTheRequest) {
  fs::create_directories(bat());
  setenv("COMSPEC", "/bin/false", 1);
  for (int pass = 0; pass < 2; ++pass) {
    FindBuffer = dos::repeat(128, 0);
    dos::find_first(RequestDir + "LAN?????.REQ", FindBuffer);
    EXPECT_FALSE(translate_request());
  }
  EXPECT_TRUE(fs::exists(req()));
  EXPECT_TRUE(fs::is_directory(bat()));  // not ours: left alone
  EXPECT_EQ(RecentLines.at(1).substr(0, 27), "LAN00001.BAT  not written: ");
  EXPECT_TRUE(RecentLines.at(2).empty());
  // Once the name is free the request is carried out.
  fs::remove(bat());
  round();
  EXPECT_FALSE(fs::exists(req()));
  EXPECT_EQ(RecentLines.at(2), "C:\\REQ\\LAN00001.REQ  " + Snapshot.DateText + "  " + Snapshot.TimeText);
}

// A batch that the disk cannot take whole (the file-size limit stands in for
// a full disk): each round removes the partial batch and leaves the request;
// the failure is shown once; once there is room the request is carried out.
// The rounds run in a child, whose file-size limit is its own.
TEST_F(CompleteTest, BatchOnAFullDiskIsReportedOnceAndRemoved) {
  setenv("COMSPEC", "/bin/true", 1);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 16;  // the batch is 33 bytes
    setrlimit(RLIMIT_FSIZE, &small);
    std::string seen;
    for (int i = 0; i < 2; ++i) {
      round();
      seen += fs::exists(req()) ? "R" : "-";
      seen += fs::exists(bat()) ? "B " : "- ";
    }
    seen += "[" + RecentLines.at(1).substr(0, 21) + "]";  // the request's line, then its time
    for (int i = 2; i <= 5; ++i) seen += "[" + RecentLines.at(i) + "]";
    setrlimit(RLIMIT_FSIZE, &old);
    round();
    seen += fs::exists(req()) ? " R" : " -";
    seen += fs::exists(bat()) ? "B" : "-";
    (void)!write(report[1], seen.data(), seen.size());
    _exit(0);
  }
  close(report[1]);
  std::string seen;
  char buf[512];
  for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) seen.append(buf, static_cast<std::size_t>(n));
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(seen, std::string("R- R- ") + "[C:\\REQ\\LAN00001.REQ  ]" + "[\xC0\xC4\x10 D:\\A ]" +
                      "[LAN00001.BAT  not written: Disk full][][] --");
}

// An interpreter that prints `out` on standard output and `err` on standard
// error (printf escapes) and ends with `status`.
void interpreter(const fs::path& root, const std::string& out, const std::string& err, int status) {
  const fs::path script = root / "interp.sh";
  {
    std::ofstream f(script, std::ios::binary);
    f << "#!/bin/sh\nprintf '" << out << "'\nprintf '" << err << "' >&2\nexit " << status << "\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  setenv("COMSPEC", script.c_str(), 1);
}

// What the interpreter prints is no text at the cursor but activity lines of
// the request, in their own colour, in the log too; blank lines are dropped.
TEST_F(CompleteTest, InterpreterLinesAreActivityLinesInTheirOwnColour) {
  LogFile = "C:\\KORVANE.LOG";
  interpreter(root_, "\\r\\nFile not found - D:\\\\A\\r\\n\\r\\n", "Invalid directory\\n   \\n", 1);
  // Nothing is written at the cursor, so nothing scrolls: not even from row 25.
  dos::screen().locate(1, 1);
  dos::screen().write("TITLE");
  dos::screen().locate(25, 1);
  round();
  EXPECT_EQ(row_text(1, 1, 5), "TITLE");
  EXPECT_FALSE(fs::exists(req()));
  // The order of the two pipes' lines is the order they arrive in: either.
  std::vector<std::string> lines = {RecentLines.at(3), RecentLines.at(4)};
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"    File not found - D:\\A", "    Invalid directory"}));
  EXPECT_TRUE(RecentLines.at(5).empty());
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(RecentColours.at(i), i <= 2 ? kActivityColour : kInterpreterColour) << i;
  EXPECT_EQ(colour(9, 27), kInterpreterColour);
  EXPECT_EQ(colour(9, 60), kActivityColour) << "the blanks after the text";
  EXPECT_EQ(colour(8, 24), kActivityColour);
  const std::string log = get(root_ / "KORVANE.LOG");
  EXPECT_NE(log.find("\r\n" + RecentLines.at(3) + "\r\n" + RecentLines.at(4) + "\r\n"), std::string::npos) << log;
}

// The lines' own failures (here the log's folder is missing) are not the
// run's: the request is carried out and deleted all the same.
TEST_F(CompleteTest, InterpreterLinesThatCannotBeLoggedDoNotKeepTheRequest) {
  LogFile = "C:\\NONE\\KORVANE.LOG";
  interpreter(root_, "File not found - D:\\\\A\\r\\n", "", 1);
  round();
  EXPECT_FALSE(fs::exists(req()));
  EXPECT_EQ(RecentLines.at(3), "    File not found - D:\\A");
  EXPECT_TRUE(RecentLines.at(4).empty()) << "no 'not run' line";
}

// A line longer than a text can be is cut like any other, never lost nor
// replaced by the line before it.
TEST_F(CompleteTest, InterpreterLineLongerThanATextIsCut) {
  put(root_ / "long.txt", std::string(40000, 'L') + "\n");
  const fs::path script = root_ / "interp.sh";
  put(script, "#!/bin/sh\ncat \"$(dirname \"$0\")/long.txt\"\n");
  fs::permissions(script, fs::perms::owner_all);
  setenv("COMSPEC", script.c_str(), 1);
  round();
  EXPECT_EQ(RecentLines.at(3), "    " + std::string(53, 'L'));
  EXPECT_FALSE(fs::exists(req()));
}

// A request kept for a later round (the disk was full) is run again and
// again: lines that repeat the attempt before are recorded once; an attempt
// that says something else is recorded whole.
TEST_F(CompleteTest, RepeatedAttemptsRecordTheirLinesOnce) {
  LogFile = "C:\\KORVANE.LOG";
  interpreter(root_, "", "Insufficient disk space\\n", 61);
  round();
  round();
  EXPECT_TRUE(fs::exists(req()));
  interpreter(root_, "", "Insufficient disk space\\nFile not found - D:\\\\A\\n", 1);
  round();
  EXPECT_FALSE(fs::exists(req()));
  const std::string log = get(root_ / "KORVANE.LOG");
  const std::string lines = log.substr(log.find("\r\n", log.find("D:\\A")) + 2);
  EXPECT_EQ(lines, "    Insufficient disk space\r\n"
                   "LAN00001.BAT  not run: Disk full\r\n"
                   "    Insufficient disk space\r\n"
                   "    File not found - D:\\A\r\n");
  // Once the request is done, the next one of the same name starts afresh.
  put(req(), "COPY D:\\A X:\\B\r\n");
  round();
  const std::string again = get(root_ / "KORVANE.LOG");
  const std::string tail = again.substr(again.rfind("C:\\REQ\\LAN00001.REQ  "));
  EXPECT_NE(tail.find("\r\n\xC0\xC4\x10 D:\\A \r\n    Insufficient disk space\r\n    File not found - D:\\A\r\n"),
            std::string::npos)
      << again;
}

}  // namespace
}  // namespace korvane::testing
