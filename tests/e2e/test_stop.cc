// A stop through the running korvane: Ctrl-C at its terminal and SIGTERM in
// the middle of a long request and of a destination wait end it at once,
// keep the request, and the next start goes on where the run stopped; an
// interpreter that is stopped, or holds after its last word, never stalls
// korvane; and a request's own lines always run whole, whatever the budget.
//
// What is done twice, or not at all, shows in C:\OUT\C.TXT: each request
// line is a join that adds one byte to it (COPY X:\OUT\C.TXT+D:\FILES\ONE.TXT
// X:\OUT\C.TXT; a text join ends with a Ctrl-Z). The moments are made by
// counting the joins made, by a holder process, and by a tracer that holds an
// interpreter at its end (tests/support/exit_holder).
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support/child.h"
#include "support/reliab_site.h"

namespace {

using namespace reliab;

constexpr int kLines = 200;
// A request long enough that a stop after its first 20 lines cannot come
// after its end, however busy the machine.
constexpr int kLongLines = 2000;

std::string joins(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "COPY X:\\OUT\\C.TXT+D:\\FILES\\ONE.TXT X:\\OUT\\C.TXT\r\n";
  return text;
}

enum class Way { kSigterm, kCtrlC };

class StopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.standard_config();
    write_file(site_.d() / "FILES" / "ONE.TXT", "x");
    write_file(site_.out() / "C.TXT", "");
  }
  // As a service (no keyboard) or at a terminal, with the clients' X: on C:.
  void start(bool terminal, const std::vector<std::string>& more = {}) {
    std::vector<std::string> env{"KORVANE_DRIVE_X=" + site_.c().string()};
    env.insert(env.end(), more.begin(), more.end());
    site_.start(env, !terminal);
  }
  void stop(Way way) {
    if (way == Way::kCtrlC) site_.keys("C-c");
    else ASSERT_EQ(kill(site_.pid(), SIGTERM), 0);
  }
  // The joins made so far.
  std::uintmax_t joined() const {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(site_.out() / "C.TXT", ec);
    return ec || size == 0 ? 0 : size - 1;
  }
  bool kept(const std::string& request = "LAN00001.REQ") const { return fs::exists(site_.req() / request); }
  bool done(const std::string& request = "LAN00001.REQ") const { return !kept(request) && site_.interpreter() == 0; }
  bool logged(const std::string& line) const { return site_.log().find(line + "\r\n") != std::string::npos; }
  // korvane ended, of itself, with status 0.
  void expect_ended() {
    ASSERT_TRUE(wait_until([&] { return site_.ended(); }, 30s)) << "korvane did not end\n" << site_.log();
    EXPECT_EQ(site_.exit_status(), 0);
  }

  Site site_;
};

class StopWay : public StopTest, public ::testing::WithParamInterface<Way> {};

std::string way_name(const ::testing::TestParamInfo<Way>& p) { return p.param == Way::kCtrlC ? "CtrlC" : "Sigterm"; }

TEST_P(StopWay, InTheMiddleOfALongRequestKeepsItAndTheNextStartGoesOn) {
  const bool terminal = GetParam() == Way::kCtrlC;
  start(terminal);
  site_.drop_request("LAN00001.REQ", joins(kLongLines));
  ASSERT_TRUE(wait_until([&] { return joined() >= 20; }, 60s)) << site_.log();
  stop(GetParam());
  expect_ended();
  EXPECT_TRUE(kept()) << "the request went as if done";
  const std::uintmax_t before = joined();
  EXPECT_GE(before, 20u);
  EXPECT_LT(before, static_cast<std::uintmax_t>(kLongLines)) << "the stop waited for the whole request";
  EXPECT_TRUE(logged("LAN00001.BAT  interrupted: kept for a later run")) << site_.log();
  if (terminal) {
    EXPECT_TRUE(wait_until([&] { return site_.screen().find("interrupted") != std::string::npos; }, 5s));
  }

  start(terminal);
  ASSERT_TRUE(wait_until([&] { return done(); }, 60s)) << site_.log();
  EXPECT_EQ(read_file(site_.out() / "C.TXT"), std::string(kLongLines, 'x') + "\x1a") << "a join made twice, or never";
}

TEST_P(StopWay, DuringTheDestinationWaitKeepsTheRequestAndItsRunIsNotMadeAgain) {
  write_file(site_.out() / "HELD.TXT", "held");
  Holder holder(site_.out() / "HELD.TXT");
  ASSERT_TRUE(holder.ready());
  const bool terminal = GetParam() == Way::kCtrlC;
  start(terminal);
  // The second line writes nothing (an ECHO into nul) but names the held file.
  site_.drop_request("LAN00001.REQ", joins(1) + "ECHO D:\\FILES\\ONE.TXT X:\\OUT\\HELD.TXT\r\n");
  ASSERT_TRUE(wait_until([&] {
    return kept() && !fs::exists(site_.req() / "LAN00001.BAT") && joined() == 1 && site_.interpreter() == 0;
  })) << "korvane never came to the wait";
  stop(GetParam());
  expect_ended();
  EXPECT_TRUE(kept());
  EXPECT_TRUE(logged("LAN00001.REQ  interrupted: kept for a later run")) << site_.log();

  holder.release();
  start(terminal);
  ASSERT_TRUE(wait_until([&] { return done(); }, 30s)) << site_.log();
  EXPECT_EQ(joined(), 1u) << "the run was made again";
}

INSTANTIATE_TEST_SUITE_P(Ways, StopWay, ::testing::Values(Way::kSigterm, Way::kCtrlC), way_name);

// The state of a process (field 3 of /proc/<pid>/stat).
std::string state_of(pid_t pid) {
  const std::vector<std::string> f = stat_fields(pid);
  return f.empty() ? "" : f[0];
}

// An interpreter stopped (SIGSTOP) in the middle of its run is ended within
// seconds and its request kept: korvane goes on with it, or ends at once at
// a SIGTERM that comes meanwhile. The line in hand when it was stopped may
// be done once more (a kill leaves no word of it), no other.
TEST_F(StopTest, AnInterpreterStoppedInItsRunIsEndedAndItsRequestKept) {
  for (const bool then_sigterm : {false, true}) {
    SCOPED_TRACE(then_sigterm ? "then SIGTERM" : "korvane goes on");
    Site& s = site_;
    write_file(s.out() / "C.TXT", "");
    start(false);
    s.drop_request("LAN00001.REQ", joins(kLines));
    ASSERT_TRUE(wait_until([&] { return joined() >= 20; }, 60s)) << s.log();
    const pid_t cmd = s.interpreter();
    ASSERT_GT(cmd, 0);
    s.remember(cmd);
    ASSERT_EQ(kill(cmd, SIGSTOP), 0);
    if (then_sigterm) {
      ASSERT_TRUE(wait_until([&] { return state_of(cmd) == "T"; }, 10s));
      ASSERT_EQ(kill(s.pid(), SIGTERM), 0);
      expect_ended();
      EXPECT_TRUE(kept());
      start(false);
    }
    EXPECT_TRUE(wait_until([&] { return !alive(cmd); }, 20s)) << "the stopped interpreter was left";
    ASSERT_TRUE(wait_until([&] { return done(); }, 60s)) << s.log();
    EXPECT_GE(joined(), static_cast<std::uintmax_t>(kLines));
    EXPECT_LE(joined(), static_cast<std::uintmax_t>(kLines + 1));
    ASSERT_EQ(kill(s.pid(), SIGTERM), 0);
    expect_ended();
  }
}

// An interpreter held in reserve that is stopped while it waits for its line
// is passed over: the request goes to another.
TEST_F(StopTest, AnInterpreterStoppedWhileItWaitsIsPassedOver) {
  start(false);
  ASSERT_TRUE(wait_until([&] { return site_.standby() > 0; }, 10s));
  const pid_t waiting = site_.standby();
  site_.remember(waiting);
  ASSERT_EQ(kill(waiting, SIGSTOP), 0);
  ASSERT_TRUE(wait_until([&] { return state_of(waiting) == "T"; }, 10s));
  site_.drop_request("LAN00001.REQ", joins(3));
  ASSERT_TRUE(wait_until([&] { return done(); }, 20s)) << site_.log();
  EXPECT_EQ(joined(), 3u);
  EXPECT_TRUE(wait_until([&] { return !alive(waiting); }, 10s));
}

// An interpreter that has said its last word and is held before it is gone
// (as one stopped right then is) is ended within seconds: korvane takes the
// next request, and a SIGTERM meanwhile ends it.
TEST_F(StopTest, AnInterpreterHeldAfterItsLastWordStallsNothing) {
  for (const bool then_sigterm : {false, true}) {
    SCOPED_TRACE(then_sigterm ? "then SIGTERM" : "the next request");
    write_file(site_.out() / "C.TXT", "");
    start(false);
    ASSERT_TRUE(wait_until([&] { return site_.standby() > 0; }, 10s));
    const pid_t first = site_.standby();
    site_.remember(first);
    korvane_test::Child tracer({env_or("KORVANE_TEST_BIN_DIR", ".") + "/exit_holder", std::to_string(first)});
    ASSERT_TRUE(tracer.wait_for_line("ready"));
    site_.drop_request("LAN00001.REQ", joins(1));
    ASSERT_TRUE(tracer.wait_for_line("held", 20000));
    ASSERT_TRUE(wait_until([&] { return !kept(); }, 20s)) << "its run, which told of its end, was not over";
    if (then_sigterm) {
      ASSERT_EQ(kill(site_.pid(), SIGTERM), 0);
      expect_ended();
      continue;
    }
    // (The one held stays korvane's child until the tracer lets it go.)
    site_.drop_request("LAN00002.REQ", joins(1));
    ASSERT_TRUE(wait_until([&] { return !kept("LAN00002.REQ") && joined() == 2; }, 20s)) << "korvane stalled\n"
                                                                                           << site_.log();
    ASSERT_EQ(kill(site_.pid(), SIGTERM), 0);
    expect_ended();
  }
}

// A request of exactly as many lines as the budget runs whole (the batch's
// own first line counts for nothing) and is completed without the budget's
// message.
TEST_F(StopTest, ARequestAsLongAsTheBudgetRunsWhole) {
  start(false, {"KORVANE_LINE_BUDGET=10"});
  site_.drop_request("LAN00001.REQ", joins(10));
  ASSERT_TRUE(wait_until([&] { return done(); }, 20s)) << site_.log();
  EXPECT_EQ(joined(), 10u);
  EXPECT_EQ(site_.log().find("stopped: more lines"), std::string::npos) << site_.log();
}

}  // namespace
