// The interpreters korvane holds in reserve for the next requests: the real
// korvane and korvane-cmd. From korvane's start on, a korvane-cmd waits for
// its line, deaf to Ctrl-C while it waits, beside the copy of itself it made
// for the line after; each request is run by the one waiting first, and its
// copy, made before that request came, runs the next; one that was killed
// while it waited costs no request; each ends with korvane, having run
// nothing; and an interpreter COMSPEC names is never started ahead.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/access_gate.h"
#include "support/reliab_site.h"

namespace {

using namespace reliab;

std::string comm_of(pid_t p) {
  std::string s = read_proc("/proc/" + std::to_string(p) + "/comm");
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The set of signals `p` ignores, from /proc/<pid>/status.
unsigned long long ignored_signals(pid_t p) {
  const std::string status = read_proc("/proc/" + std::to_string(p) + "/status");
  const auto at = status.find("SigIgn:");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + 7), nullptr, 16);
}
bool ignores(pid_t p, int sig) { return (ignored_signals(p) >> (sig - 1)) & 1; }

// korvane's interpreters still working in `dir` (their working directory),
// whoever their parent now is.
std::vector<pid_t> interpreters_in(const fs::path& dir) {
  std::vector<pid_t> out;
  std::error_code ec;
  const fs::path want = fs::canonical(dir, ec);
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code el;
    const pid_t p = static_cast<pid_t>(std::stoi(name));
    const std::string comm = comm_of(p);
    if ((comm == "korvane-cmd" || comm == "korvane-standby") && fs::read_symlink(e.path() / "cwd", el) == want)
      out.push_back(p);
  }
  return out;
}

class Standby : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.standard_config();
    write_pattern_file(site_.d() / "FILES" / "SMALL.DAT", kSmall, 1);
  }

  std::string copy_line(int i) const {
    return "COPY D:\\FILES\\SMALL.DAT C:\\OUT\\F" + std::to_string(i) + ".DAT\r\n";
  }
  static std::string request_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "LAN%05d.REQ", i);
    return name;
  }
  bool queue_empty() const {
    for (const std::string& n : Site::names_in(site_.req()))
      if (n.size() > 4 && (n.substr(n.size() - 4) == ".REQ" || n.substr(n.size() - 4) == ".BAT")) return false;
    return true;
  }
  // Drops requests 1..n and waits until each is carried out, beside
  // `killer`, which is stopped then (through `stop`); true when all were.
  bool carried_out_beside(int n, std::atomic<bool>& stop, std::thread& killer) const {
    for (int i = 1; i <= n; ++i) site_.drop_request(request_name(i), copy_line(i));
    const bool done = wait_until([&] { return queue_empty(); }, 120s);
    stop = true;
    killer.join();
    return done;
  }
  // Each of the destinations 1..n holds its source whole.
  void expect_copied(int n) const {
    for (int i = 1; i <= n; ++i)
      EXPECT_TRUE(same_content(site_.out() / ("F" + std::to_string(i) + ".DAT"), site_.d() / "FILES" / "SMALL.DAT"))
          << i;
  }
  pid_t wait_for_standby() const {
    pid_t s = 0;
    wait_until([&] { return (s = site_.standby()) > 0; }, 10s);
    return s;
  }

  static constexpr std::uintmax_t kSmall = 5000;
  Site site_;
};

TEST_F(Standby, OneWaitsFromTheStartRunsTheNextRequestAndIsFollowedByAnother) {
  site_.start();
  const pid_t first = wait_for_standby();
  ASSERT_GT(first, 0) << "no interpreter was started ahead";
  // Named so once its own start is done.
  EXPECT_TRUE(wait_until([&] { return comm_of(first) == "korvane-standby"; }, 5s)) << comm_of(first);
  EXPECT_TRUE(ignores(first, SIGINT));
  EXPECT_TRUE(ignores(first, SIGQUIT));
  EXPECT_EQ(site_.interpreter(), 0) << "only those waiting run while no request is there";
  // Beside it, the copy it made for the line after its own, and no more.
  ASSERT_TRUE(wait_until([&] { return site_.waiting().size() == 2; }, 5s)) << site_.waiting().size();
  pid_t copy = 0;
  for (const pid_t p : site_.waiting())
    if (p != first) copy = p;
  EXPECT_TRUE(ignores(copy, SIGINT));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(site_.waiting().size(), 2u) << "a copy made a copy of its own before its turn";

  site_.drop_request("LAN00001.REQ", copy_line(1));
  ASSERT_TRUE(wait_until([&] { return queue_empty(); }, 20s));
  EXPECT_TRUE(same_content(site_.out() / "F1.DAT", site_.d() / "FILES" / "SMALL.DAT"));
  ASSERT_TRUE(wait_until([&] { return !alive(first); }, 10s)) << "the interpreter that ran did not end";
  // The next request's interpreter is the copy, made before the request came;
  // it has made its own copy in turn.
  EXPECT_EQ(wait_for_standby(), copy);
  EXPECT_TRUE(wait_until([&] { return site_.waiting().size() == 2; }, 5s)) << site_.waiting().size();

  // Every later request is served the same way, one interpreter each.
  for (int i = 2; i <= 5; ++i) site_.drop_request(request_name(i), copy_line(i));
  ASSERT_TRUE(wait_until([&] { return queue_empty(); }, 20s));
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(fs::exists(site_.out() / ("F" + std::to_string(i) + ".DAT"))) << i;
  EXPECT_TRUE(wait_until([&] { return !alive(copy); }, 10s));
  EXPECT_EQ(site_.log().find("rror"), std::string::npos) << site_.log();
}

// The interpreter at work is met at its first read of its source, held there
// (support/access_gate.h) while the test looks at it.
TEST_F(Standby, TheInterpreterThatRunsHasCtrlCAndItsNameBack) {
  AccessGate gate(site_.d() / "FILES" / "SMALL.DAT");
  if (!gate.usable()) GTEST_SKIP() << "a copy cannot be held at its first read here: " << gate.why_not();
  site_.start();
  ASSERT_GT(wait_for_standby(), 0);
  site_.drop_request("LAN00001.REQ", copy_line(1));
  ASSERT_TRUE(wait_until([&] { return gate.held() != 0; }, 30s)) << "the copy never read its source";
  const pid_t running = gate.held();
  EXPECT_FALSE(writing_into(running, site_.out()).empty()) << "no destination made";
  EXPECT_EQ(site_.interpreter(), running);
  EXPECT_EQ(comm_of(running), "korvane-cmd");
  EXPECT_FALSE(ignores(running, SIGINT));
  EXPECT_FALSE(ignores(running, SIGQUIT));
  EXPECT_GT(site_.standby(), 0) << "the next one is started while this one runs";
  gate.release();
  EXPECT_TRUE(wait_until([&] { return queue_empty(); }, 30s));
  EXPECT_TRUE(same_content(site_.out() / "F1.DAT", site_.d() / "FILES" / "SMALL.DAT"));
}

TEST_F(Standby, AnInterpreterKilledWhileItWaitedCostsNoRequest) {
  site_.start();
  for (const int sig : {SIGKILL, SIGTERM, SIGHUP, SIGINT}) {
    const pid_t s = wait_for_standby();
    ASSERT_GT(s, 0);
    kill(s, sig);
    if (sig == SIGINT) {
      // Ignored while it waits: it is still there for the next request.
      std::this_thread::sleep_for(100ms);
      EXPECT_TRUE(alive(s)) << "Ctrl-C ended the interpreter waiting for its line";
    } else {
      ASSERT_TRUE(wait_until([&] { return !waiting_for_line(s); }, 5s));
    }
    const int i = sig;
    site_.drop_request(request_name(i), copy_line(i));
    ASSERT_TRUE(wait_until([&] { return queue_empty(); }, 20s)) << "signal " << sig;
    EXPECT_TRUE(same_content(site_.out() / ("F" + std::to_string(i) + ".DAT"), site_.d() / "FILES" / "SMALL.DAT"))
        << "signal " << sig;
  }
  EXPECT_EQ(site_.log().find("rror"), std::string::npos) << site_.log();
}

// A killer beside korvane ends every interpreter it finds waiting, in a
// tight loop, while 200 requests go through: each is carried out all the
// same (by an interpreter started at once when the one waiting is gone; one
// killed just after its line was handed is kept and run again), and nothing
// is left.
TEST_F(Standby, KilledInALoopBesideTwoHundredRequestsNothingIsLost) {
  constexpr int kRequests = 200;
  site_.start();
  ASSERT_GT(wait_for_standby(), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> kills{0};
  const pid_t korvane = site_.pid();
  std::thread killer([&] {
    while (!stop) {
      for (const pid_t kid : children_of(korvane))
        if (waiting_for_line(kid) && kill(kid, SIGKILL) == 0) ++kills;
    }
  });
  // The killer at work before the first request: on a loaded machine the
  // requests could otherwise all be carried out before its first look.
  wait_until([&] { return kills > 0; }, 10s);
  ASSERT_TRUE(carried_out_beside(kRequests, stop, killer))
      << "left in REQ: " << Site::names_in(site_.req()).size() << "\n" << site_.screen();
  EXPECT_GT(kills.load(), 0) << "the killer never found an interpreter waiting";
  expect_copied(kRequests);
  EXPECT_EQ(Site::names_in(site_.out()).size(), static_cast<std::size_t>(kRequests));
}

// The run ends when its interpreter says so, before its process is gone:
// all it wrote before that is shown all the same, even when its end and its
// last lines wait together for korvane; once idle, korvane has reaped each
// interpreter and lets go of every request it removed.
TEST_F(Standby, ARunEndsWithAllItsOutputAndIdleKorvaneKeepsNothingOfIt) {
  // Output that fits in the pipe whole: 1,200 lines of a missing source, the
  // last of them different.
  constexpr int kLines = 1200;
  std::string text;
  for (int i = 1; i < kLines; ++i) text += "COPY D:\\FILES\\NONE" + std::to_string(i) + ".DAT C:\\OUT\r\n";
  text += "COPY D:\\FILES\\LAST.DAT C:\\OUT\r\n";
  site_.start();
  ASSERT_GT(wait_for_standby(), 0);
  const pid_t korvane = site_.pid();
  site_.drop_request("LAN00001.REQ", text);
  // korvane held still from the start of the run to the interpreter's end,
  // so that the end is there beside every line in the pipe.
  pid_t running = 0;
  const auto end = Clock::now() + 20s;
  while (running == 0 && Clock::now() < end) running = site_.interpreter();
  ASSERT_GT(running, 0) << "the run was never caught";
  kill(korvane, SIGSTOP);
  const bool ended = wait_until([&] { return !alive(running); }, 20s);
  kill(korvane, SIGCONT);
  ASSERT_TRUE(ended) << "the interpreter did not end";
  for (int i = 2; i <= 6; ++i) site_.drop_request(request_name(i), copy_line(i));
  ASSERT_TRUE(wait_until([&] { return queue_empty(); }, 60s)) << site_.screen();
  for (int i = 2; i <= 6; ++i) EXPECT_TRUE(fs::exists(site_.out() / ("F" + std::to_string(i) + ".DAT"))) << i;
  const std::string log = site_.log();
  std::size_t missing = 0;
  for (std::size_t at = 0; (at = log.find("File not found - D:\\FILES\\NONE", at)) != std::string::npos; ++at)
    ++missing;
  EXPECT_EQ(missing, static_cast<std::size_t>(kLines - 1));
  EXPECT_NE(log.find("File not found - D:\\FILES\\LAST.DAT"), std::string::npos) << "the last line was lost";

  const std::string req = fs::canonical(site_.req()).string() + "/";
  const auto leftovers = [&] {
    std::string found;
    for (const pid_t kid : children_of(korvane))
      if (const std::vector<std::string> f = stat_fields(kid); !f.empty() && f[0] == "Z")
        found += "unreaped interpreter " + std::to_string(kid) + "\n";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(korvane) + "/fd", ec)) {
      std::error_code el;
      const std::string target = fs::read_symlink(e.path(), el).string();
      if (!el && target.rfind(req, 0) == 0) found += "held: " + target + "\n";
    }
    return found;
  };
  // Idle now: nothing of the runs is left, and nothing comes back.
  EXPECT_TRUE(wait_until([&] { return leftovers().empty(); }, 5s)) << leftovers();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(leftovers(), "");
}

// A killer beside korvane meets each interpreter at work at its first read
// of the source (the copy held there, support/access_gate.h, so that it is
// met whatever the load) and ends every third one, ten in all beside 100
// requests: half there, half let go on and killed 0 to 1.5 ms later (in its
// copy, its flush, its naming, its last word, or just after it). One killed
// before it told of its end cuts its run short and its request is kept and
// carried out again; one killed after has carried it out. Either way every
// request is carried out whole; a partial copy a killed run leaves beside a
// destination it replaces (its request's earlier, killed run had made it)
// has a hidden name and goes at a later replacement in that folder, once it
// is a few seconds old.
TEST_F(Standby, InterpretersKilledAtRandomMomentsOfTheirRunsLoseNothing) {
  constexpr int kRequests = 100;
  constexpr int kKills = 10;
  AccessGate gate(site_.d() / "FILES" / "SMALL.DAT");
  if (!gate.usable()) GTEST_SKIP() << "a copy cannot be held at its first read here: " << gate.why_not();
  site_.start();
  ASSERT_GT(wait_for_standby(), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> kills{0}, held_kills{0};
  std::thread killer([&] {
    unsigned seed = 12345;
    for (int met = 0; kills < kKills; ++met) {
      while (!stop && gate.held() == 0) std::this_thread::sleep_for(1ms);
      if (stop) break;
      if (met % 3 != 0) {
        gate.hold_next();
        continue;
      }
      // By a pidfd: one let go on may have ended and been reaped before the
      // kill, and its pid is then nobody's to signal.
      const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, gate.held(), 0));
      if (pidfd < 0) continue;
      const bool at_read = kills % 2 == 0;
      if (!at_read) {
        gate.hold_next();
        seed = seed * 1103515245u + 12345u;
        std::this_thread::sleep_for(std::chrono::microseconds((seed >> 16) % 1500));
      }
      if (syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0 && at_read) ++held_kills;
      ++kills;
      if (at_read) {
        // Gone before the gate is set again, and held until then.
        pollfd gone{pidfd, POLLIN, 0};
        poll(&gone, 1, 10000);
        gate.hold_next();
      }
      close(pidfd);
    }
    gate.release();
  });
  ASSERT_TRUE(carried_out_beside(kRequests, stop, killer))
      << "left in REQ: " << Site::names_in(site_.req()).size() << "\n" << site_.screen();
  EXPECT_EQ(kills.load(), kKills) << "interpreters met at work and signalled";
  EXPECT_EQ(held_kills.load(), kKills / 2) << "interpreters killed at their first read of the source";
  expect_copied(kRequests);
  const auto visible = [&] {
    std::size_t n = 0;
    for (const std::string& name : Site::names_in(site_.out())) n += is_temp_name(name) ? 0 : 1;
    return n;
  };
  EXPECT_EQ(visible(), static_cast<std::size_t>(kRequests));
  std::this_thread::sleep_for(2500ms);
  site_.drop_request(request_name(kRequests + 1), copy_line(1));
  ASSERT_TRUE(wait_until([&] { return queue_empty(); }, 20s));
  EXPECT_TRUE(same_content(site_.out() / "F1.DAT", site_.d() / "FILES" / "SMALL.DAT"));
  EXPECT_EQ(Site::names_in(site_.out()).size(), static_cast<std::size_t>(kRequests))
      << "a partial copy outlived a later replacement in its folder";
}

TEST_F(Standby, EndsWithKorvaneHavingRunNothing) {
  // Killed outright, and ended by SIGTERM as a service manager ends it.
  for (const int sig : {SIGKILL, SIGTERM}) {
    site_.start();
    ASSERT_GT(wait_for_standby(), 0);
    ASSERT_TRUE(wait_until([&] { return site_.waiting().size() == 2; }, 5s));
    const std::vector<pid_t> reserve = site_.waiting();
    if (sig == SIGKILL) {
      site_.kill9();
    } else {
      kill(site_.pid(), SIGTERM);
      ASSERT_TRUE(wait_until([&] { return !site_.running(); }, 10s));
    }
    // The copy too, and none makes another on the way out.
    for (const pid_t s : reserve)
      EXPECT_TRUE(wait_until([&] { return !alive(s); }, 5s)) << "an interpreter held in reserve outlived korvane";
    EXPECT_TRUE(wait_until([&] { return interpreters_in(site_.c()).empty(); }, 5s))
        << interpreters_in(site_.c()).size() << " processes still at work in C:";
    EXPECT_EQ(Site::names_in(site_.out()), std::set<std::string>{});
  }
}

TEST_F(Standby, AnInterpreterComspecNamesIsNeverStartedAhead) {
  const fs::path script = site_.c() / "RUN.SH";
  write_file(script, "#!/bin/sh\nexec " + quoted(env_or("KORVANE_BIN_DIR", "build/bin") + "/korvane-cmd") +
                         " \"$@\"\n");
  fs::permissions(script, fs::perms::owner_all);
  site_.start({"COMSPEC=" + quoted(script.string())});
  site_.drop_request("LAN00001.REQ", copy_line(1));
  ASSERT_TRUE(wait_until([&] { return queue_empty(); }, 20s));
  EXPECT_TRUE(fs::exists(site_.out() / "F1.DAT"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(site_.standby(), 0);
  EXPECT_TRUE(children_of(site_.pid()).empty());
}

}  // namespace
