// The claim on a request: against other real processes (tests/support/holder
// "lock" takes the same lock as another korvane would), and held by a real
// interpreter started for the run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/claim.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/child.h"
#include "support/dos_test.h"

namespace {

namespace fs = std::filesystem;
using dos::OpenKind;
using korvane_test::Child;
using korvane_test::error_of;
using korvane_test::write_bytes;

constexpr const char* kRequest = "LAN00001.REQ";

class ClaimTest : public ::testing::Test {
 protected:
  ~ClaimTest() override {
    dos::release_claim();
    unsetenv("COMSPEC");
  }
  fs::path at(const std::string& name) const { return drive_.root() / name; }

  // True when another process can take the request's lock now.
  bool others_can_claim() const {
    Child other({korvane_test::support_program("holder"), "lock", at(kRequest).string()});
    return other.wait_for_line("ready", 5000);
  }

  korvane_test::DosDrive drive_;
};

TEST_F(ClaimTest, ARequestIsClaimedOnlyWhileNobodyElseHoldsItAndItIsStillThere) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& request)> meanwhile;  // after the open, before the claim
    bool claimed;
  };
  std::unique_ptr<Child> other;
  const Case cases[] = {
      {"free", [](const fs::path&) {}, true},
      {"claimed by another process",
       [&](const fs::path& r) {
         other = std::make_unique<Child>(
             std::vector<std::string>{korvane_test::support_program("holder"), "lock", r.string()});
         ASSERT_TRUE(other->wait_for_line("ready"));
       },
       false},
      {"removed since it was opened (carried out by another)", [](const fs::path& r) { fs::remove(r); }, false},
      {"written anew under its name", [](const fs::path& r) {
         write_bytes(r.string() + ".new", "COPY A B\r\n");
         fs::rename(r.string() + ".new", r);
       }, false},
  };
  for (const Case& c : cases) {
    other.reset();
    write_bytes(at(kRequest), "COPY A B\r\n");
    dos::open_file(kRequest, 1, OpenKind::kReadDenyWrite);
    c.meanwhile(at(kRequest));
    EXPECT_EQ(dos::claim_request(1, kRequest), c.claimed) << c.what;
    EXPECT_EQ(dos::claim_handle() >= 0, c.claimed) << c.what;
    dos::close_file(1);
    other.reset();
    // Held by our second descriptor of the open, not by its file number.
    if (c.claimed) {
      EXPECT_FALSE(others_can_claim()) << c.what;
    }
    dos::release_claim();
    if (fs::exists(at(kRequest))) {
      EXPECT_TRUE(others_can_claim()) << c.what;
    }
  }
}

TEST_F(ClaimTest, OnlyTheFileClaimedIsDeleted) {
  write_bytes(at(kRequest), "COPY A B\r\n");
  dos::open_file(kRequest, 1, OpenKind::kReadDenyWrite);
  ASSERT_TRUE(dos::claim_request(1, kRequest));
  dos::close_file(1);
  dos::delete_claimed(kRequest);
  EXPECT_FALSE(fs::exists(at(kRequest)));
  dos::release_claim();

  write_bytes(at(kRequest), "COPY A B\r\n");
  dos::open_file(kRequest, 1, OpenKind::kReadDenyWrite);
  ASSERT_TRUE(dos::claim_request(1, kRequest));
  dos::close_file(1);
  // A client writes a new request under the name while the first runs.
  write_bytes(at("NEW.TMP"), "COPY C D\r\n");
  fs::rename(at("NEW.TMP"), at(kRequest));
  EXPECT_EQ(error_of([] { dos::delete_claimed(kRequest); }), 53);
  EXPECT_EQ(korvane_test::read_bytes(at(kRequest)), "COPY C D\r\n");
}

// What another process's exclusive open of `name` gives (0: it opened).
int exclusive_open_elsewhere(const std::string& name) {
  const pid_t p = fork();
  if (p == 0) _exit(error_of([&] { dos::open_file(name, 3, OpenKind::kWriteExclusive); }));
  int status = 0;
  waitpid(p, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ClaimTest, TheBatchIsHeldUntilTheClaimGoes) {
  write_bytes(at(kRequest), "COPY A B\r\n");
  dos::open_file(kRequest, 1, OpenKind::kReadDenyWrite);
  ASSERT_TRUE(dos::claim_request(1, kRequest));
  dos::open_file("LAN00001.BAT", 2, OpenKind::kWriteExclusive);
  dos::hold_batch(2);
  dos::write_line(2, "@echo off");
  dos::close_file(2);
  EXPECT_EQ(exclusive_open_elsewhere("LAN00001.BAT"), 70);
  dos::release_claim();
  EXPECT_EQ(exclusive_open_elsewhere("LAN00001.BAT"), 0);
}

class RunClaimTest : public ClaimTest {
 protected:
  fs::path script(const std::string& body) {
    const fs::path p = at("RUN.SH");
    write_bytes(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
    setenv("COMSPEC", p.c_str(), 1);
    return p;
  }
};

// The interpreter started for the run keeps the claim when we have let go of
// ours: until it ends, nobody else takes the request.
TEST_F(RunClaimTest, TheInterpreterHoldsTheClaimUntilItEnds) {
  const fs::path go = at("GO");
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  script("echo ready\nread line < \"" + go.string() + "\"\n");
  write_bytes(at(kRequest), "COPY A B\r\n");
  dos::open_file(kRequest, 1, OpenKind::kReadDenyWrite);
  ASSERT_TRUE(dos::claim_request(1, kRequest));
  bool held_by_the_run = false;
  dos::RunHooks hooks;
  hooks.on_line = [&](std::string_view line) {
    if (line != "ready") return;
    dos::close_file(1);
    dos::release_claim();
    held_by_the_run = !others_can_claim();
    const int fd = open(go.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "\n", 1), 1);
    close(fd);
  };
  EXPECT_EQ(error_of([&] { dos::run_command_line("X", hooks, dos::claim_handle()); }), 0);
  EXPECT_TRUE(held_by_the_run);
  EXPECT_TRUE(others_can_claim());
}

// True once `pid` has ended (gone, or a zombie nobody has reaped yet).
bool has_ended(pid_t pid) {
  const std::string stat = korvane_test::read_bytes("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

// An interpreter ends when the process that started it ends, killed outright
// included: it never runs on beside the next one.
TEST_F(RunClaimTest, TheInterpreterEndsWithTheProcessThatStartedIt) {
  const fs::path pid_file = at("PID");
  script("echo $$ > \"" + pid_file.string() + ".tmp\"\nmv \"" + pid_file.string() + ".tmp\" \"" +
         pid_file.string() + "\"\nexec sleep 300\n");
  const pid_t starter = fork();
  if (starter == 0) {
    (void)error_of([] { dos::run_command_line("X", dos::RunHooks{}); });
    _exit(0);
  }
  ASSERT_TRUE(korvane_test::eventually([&] { return fs::exists(pid_file); }));
  const pid_t interpreter = std::stoi(korvane_test::read_bytes(pid_file));
  kill(starter, SIGKILL);
  waitpid(starter, nullptr, 0);
  const bool ended = korvane_test::eventually([&] { return has_ended(interpreter); });
  if (!ended) kill(interpreter, SIGKILL);
  EXPECT_TRUE(ended) << "the interpreter outlived the process that started it";
}

}  // namespace
