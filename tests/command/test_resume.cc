// korvane-cmd in a run for korvane, beside its batch's run record: a stop
// ends the run between two lines with the last one done recorded, and a later
// run goes on there when the lines before can be passed over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "cmd_fixture.h"
#include "command/batch_file.h"
#include "command/progress.h"
#include "platform/host_fs.h"
#include "platform/process.h"
#include "platform/run_record.h"

namespace {

using cmdtest::Tree;
using dos::RunRecord;
using dos::RunState;

constexpr int kDriveD = 3;
const dos::host::Place kBatch{kDriveD, "REQ/RUN.BAT"};

// A tree whose D:\REQ holds the batch RUN.BAT and a request beside it, with
// a fresh run record made for that request as korvane makes one.
struct Site {
  explicit Site(const std::string& batch) {
    t.env["KORVANE_LINE_BUDGET"] = "1000";
    t.put("d/REQ/RUN.BAT", batch);
    t.put("d/REQ/RUN.REQ", "the request\r\n");
    dos::host::set_drive_folder(kDriveD, t.d());
    (void)RunRecord::for_request(kBatch, request());
  }
  ~Site() { dos::host::set_drive_folder(kDriveD, {}); }
  static dos::host::Status request() { return dos::host::status_of({kDriveD, "REQ/RUN.REQ"}); }
  static dos::RunProgress progress() {
    const std::optional<RunRecord> r = RunRecord::existing(kBatch);
    return r ? r->progress() : dos::RunProgress{};
  }
  cmdtest::Result run() const { return t.run("D:\\REQ\\RUN.BAT"); }

  Tree t;
};

// Where the line after the first `lines` lines of `batch` starts, and the
// digest of those lines, as a run that did them records them.
std::pair<std::uint64_t, std::uint64_t> after_lines(const std::string& batch, int lines, const Tree& t) {
  t.put("d/REQ/DIGEST.BAT", batch);
  const cmd::BatchFile file{std::nullopt, t.d() / "REQ" / "DIGEST.BAT"};
  std::uint64_t at = 0, digest = cmd::kFirstDigest;
  for (int i = 0; i < lines; ++i) {
    const cmd::BatchLine l = cmd::read_batch_line(file, at, cmd::kBatchLineLimit);
    digest = cmd::line_digest(digest, l.text, l.next);
    at = l.next;
  }
  return {at, digest};
}

std::string join_line() { return "COPY D:\\OUT\\C.TXT+D:\\ONE.TXT D:\\OUT\\C.TXT >nul:\r\n"; }

// SIGTERM in the middle of a long batch: the run stops after the line in
// hand with its status, the record says the line after the last one done,
// and the next run does the rest, each line once (a join done twice, or
// skipped, shows in the length of C.TXT: one byte per line, and the Ctrl-Z
// a text join ends with).
TEST(Resume, StoppedBetweenTwoLinesAndGoneOnAfterTheLastOneDone) {
  // Long enough that a stop after its first 20 lines cannot come after its end.
  constexpr int kLines = 3000;
  std::string batch = "@echo off\r\n";
  for (int i = 0; i < kLines; ++i) batch += join_line();
  Site s(batch);
  s.t.put("d/ONE.TXT", "x");
  s.t.put("d/OUT/C.TXT", "");
  const std::filesystem::path c = s.t.d() / "OUT" / "C.TXT";
  const pid_t pid = s.t.start({cmdtest::korvane_cmd(), "/C", "D:\\REQ\\RUN.BAT"}, s.t.root() / "out", s.t.root() / "err");
  ASSERT_GT(pid, 0);
  // The moment: 20 joins made.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::filesystem::file_size(c) < 21 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(std::filesystem::file_size(c), 21u) << s.t.get("err");
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(Tree::wait_for(pid), dos::kInterruptedStatus) << s.t.get("err");
  const std::uint64_t done = std::filesystem::file_size(c) - 1;
  EXPECT_GE(done, 20u);
  EXPECT_LT(done, static_cast<std::uint64_t>(kLines));
  EXPECT_EQ(s.progress().state, RunState::kRunning);
  EXPECT_EQ(s.progress().resume_at, after_lines(batch, static_cast<int>(done) + 1, s.t).first);

  const cmdtest::Result r = s.run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.t.get("d/OUT/C.TXT"), std::string(kLines, 'x') + "\x1a");
  EXPECT_EQ(s.progress().state, RunState::kComplete);
}

// A line that found no room is not recorded as done and ends the run: the
// run kept for a later round goes on at that line, the lines before it not
// made again and those after it made once.
TEST(Resume, AfterADiskFullGoesOnAtTheLineThatFoundNoRoom) {
  Site s("@echo off\r\nCOPY D:\\SMALL E:\\A\r\nCOPY D:\\BIG E:\\B\r\nCOPY D:\\SMALL E:\\C\r\n");
  cmdtest::SmallDisk disk(s.t.root() / "e");
  if (!disk.mounted()) GTEST_SKIP() << "a full file system needs root to mount a 1 MiB tmpfs; skipped";
  s.t.env["KORVANE_DRIVE_E"] = (s.t.root() / "e").string();
  s.t.put("d/SMALL", "small");
  s.t.put("d/BIG", std::string(2 << 20, 'b'));
  EXPECT_EQ(s.run().status, 61);
  EXPECT_EQ(s.progress().state, RunState::kRunning);
  EXPECT_EQ(s.progress().resume_at, after_lines(s.t.get("d/REQ/RUN.BAT"), 2, s.t).first);
  struct stat a {};
  ASSERT_EQ(::stat((s.t.root() / "e" / "A").c_str(), &a), 0);
  EXPECT_FALSE(std::filesystem::exists(s.t.root() / "e" / "C"))
      << "a line after the one that found no room ran, and runs again when the request goes on";

  s.t.put("d/BIG", "big now fits");
  EXPECT_EQ(s.run().status, 0);
  EXPECT_EQ(s.t.get("e/B"), "big now fits");
  EXPECT_EQ(s.t.get("e/C"), "small");
  struct stat again {};
  ASSERT_EQ(::stat((s.t.root() / "e" / "A").c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, a.st_ino) << "a line before the one that found no room was made again";
  EXPECT_EQ(s.progress().state, RunState::kComplete);
}

// Lines that do nothing when run again (blank lines, REM, ECHO ON or OFF
// alone) are recorded with the next line that does something, never on their
// own: a run that ends at a line that found no room leaves its record at the
// last line before it that did something, and the run after it makes what is
// left, each thing once.
TEST(Resume, LinesThatDoNothingWhenRunAgainAreRecordedWithTheNextThatDoes) {
  const struct {
    const char* name;
    std::string batch;  // its last line finds no room
    int recorded;       // the lines the record says are done
  } cases[] = {
      {"only such lines before", "@echo off\r\nREM a note\r\n\r\nECHO ON\r\nCOPY D:\\BIG E:\\B\r\n", 0},
      {"such lines after a copy", "@echo off\r\nCOPY D:\\SMALL E:\\A\r\nREM a note\r\necho off\r\nCOPY D:\\BIG E:\\B\r\n",
       2},
      {"ECHO with a text shows it again", "@echo off\r\nECHO hello\r\nCOPY D:\\BIG E:\\B\r\n", 2},
  };
  for (const auto& c : cases) {
    Site s(c.batch);
    cmdtest::SmallDisk disk(s.t.root() / "e");
    if (!disk.mounted()) GTEST_SKIP() << "a full file system needs root to mount a 1 MiB tmpfs; skipped";
    s.t.env["KORVANE_DRIVE_E"] = (s.t.root() / "e").string();
    s.t.put("d/SMALL", "small");
    s.t.put("d/BIG", std::string(2 << 20, 'b'));
    EXPECT_EQ(s.run().status, 61) << c.name;
    EXPECT_EQ(s.progress().state, RunState::kRunning) << c.name;
    EXPECT_EQ(s.progress().resume_at, after_lines(c.batch, c.recorded, s.t).first) << c.name;
    struct stat a {};
    const bool copied_a = ::stat((s.t.root() / "e" / "A").c_str(), &a) == 0;

    s.t.put("d/BIG", "big now fits");
    EXPECT_EQ(s.run().status, 0) << c.name;
    EXPECT_EQ(s.t.get("e/B"), "big now fits") << c.name;
    if (copied_a) {
      struct stat again {};
      ASSERT_EQ(::stat((s.t.root() / "e" / "A").c_str(), &again), 0) << c.name;
      EXPECT_EQ(again.st_ino, a.st_ino) << c.name << ": a line recorded as done was made again";
    }
    EXPECT_EQ(s.progress().state, RunState::kComplete) << c.name;
  }
}

// A record that says a run stopped after the lines `head`: the batch goes on
// there when every one of them can be passed over and is the line recorded;
// otherwise it runs whole (and shows "one" again).
TEST(Resume, GoesOnWhereTheRecordSaysOnlyWhenTheLinesBeforeMayBePassedOver) {
  const std::string tail = "ECHO two\r\nECHO three\r\n";
  const std::string whole = "one\ntwo\nthree\n";
  const struct {
    const char* name;
    std::string head;      // the lines before the resume point
    std::string recorded;  // the lines the record speaks of (empty: head)
    int shift;             // added to the resume point
    std::string out;
  } cases[] = {
      {"copies, echoes, remarks, blank lines", "@echo off\r\nECHO one\r\nCOPY D:\\A D:\\B >nul:\r\nREM x\r\n\r\n", "", 0,
       "two\nthree\n"},
      {"ECHO ON taken as it stands", "@echo off\r\nECHO one\r\nECHO ON\r\n", "", 0,
       "\nC:\\>ECHO two\ntwo\n\nC:\\>ECHO three\nthree\n"},
      {"a label", "@echo off\r\nECHO one\r\n:HERE\r\n", "", 0, whole},
      {"SET", "@echo off\r\nECHO one\r\nSET A=1\r\n", "", 0, whole},
      {"CD", "@echo off\r\nECHO one\r\nCD \\\r\n", "", 0, whole},
      {"a drive change", "@echo off\r\nECHO one\r\nD:\r\nC:\r\n", "", 0, whole},
      {"IF", "@echo off\r\nECHO one\r\nIF EXIST D:\\A ECHO if\r\n", "", 0, "one\nif\ntwo\nthree\n"},
      {"CALL", "@echo off\r\nECHO one\r\nCALL D:\\REQ\\ONE.BAT\r\n", "", 0, "one\ncalled\ntwo\nthree\n"},
      {"other lines than those recorded", "@echo off\r\nECHO one\r\n", "@echo off\r\nECHO ONE\r\n", 0, whole},
      {"a point inside a line", "@echo off\r\nECHO one\r\n", "", -3, whole},
  };
  for (const auto& c : cases) {
    Site s(c.head + tail);
    s.t.put("d/A", "a");
    s.t.put("d/REQ/ONE.BAT", "@echo off\r\nECHO called\r\n");
    const std::string recorded = c.recorded.empty() ? c.head : c.recorded;
    const auto [at, digest] =
        after_lines(recorded, static_cast<int>(std::count(recorded.begin(), recorded.end(), '\n')), s.t);
    RunRecord::for_request(kBatch, Site::request()).advance(at + static_cast<std::uint64_t>(c.shift), digest);
    const cmdtest::Result r = s.run();
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(s.progress().state, RunState::kComplete) << c.name;
  }
}

}  // namespace
