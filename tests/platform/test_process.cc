#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"
#include "platform/process.h"
#include "support/dos_test.h"

namespace {

namespace fs = std::filesystem;
using korvane_test::error_of;

// Runs with COMSPEC set to a script of ours, and records what the hooks see.
class ProcessTest : public ::testing::Test {
 protected:
  ~ProcessTest() override { unsetenv("COMSPEC"); }

  fs::path script(const std::string& name, const std::string& body) {
    fs::path p = drive_.root() / name;
    korvane_test::write_bytes(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }

  void use(const std::string& comspec) { setenv("COMSPEC", comspec.c_str(), 1); }

  int run(const std::string& line) {
    dos::RunHooks hooks;
    hooks.before = [&] { events_.push_back("before"); };
    hooks.on_line = [&](std::string_view l) { events_.push_back("line:" + std::string(l)); };
    hooks.after = [&] { events_.push_back("after"); };
    return error_of([&] { dos::run_command_line(line, hooks); });
  }

  // The lines that start with `prefix`, without it.
  std::vector<std::string> lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& e : events_)
      if (e.rfind("line:" + prefix, 0) == 0) out.push_back(e.substr(5 + prefix.size()));
    return out;
  }

  korvane_test::DosDrive drive_;
  std::vector<std::string> events_;
};

TEST_F(ProcessTest, OutputLinesArgumentsAndWaitingForTheEnd) {
  use(script("RUN.SH",
             "echo \"argc:$#\"\n"
             "echo \"arg1:$1\"\n"
             "echo \"arg2:$2\"\n"
             "printf 'crlf:x\\r\\n'\n"
             "echo 'err:to stderr' >&2\n"
             "echo \"cwd:$(pwd)\"\n"
             "echo \"env:$KORVANE_PROBE\"\n"
             "printf 'last:no line end'\n"
             "exec >&- 2>&-\n"
             "sleep 0.1\n"
             ": > \"$(dirname \"$0\")/ENDED\"\n"
             "exit 3\n")
          .string());
  setenv("KORVANE_PROBE", "inherited", 1);
  fs::path old = fs::current_path();
  fs::current_path(drive_.root());
  const std::string line = "C:\\REQ\\LAN00001.BAT  two  blanks";
  EXPECT_EQ(run(line), 0);
  fs::current_path(old);
  unsetenv("KORVANE_PROBE");
  EXPECT_TRUE(fs::exists(drive_.root() / "ENDED"));  // the end was waited for
  ASSERT_GE(events_.size(), 2u);
  EXPECT_EQ(events_.front(), "before");
  EXPECT_EQ(events_.back(), "after");
  EXPECT_EQ(lines("argc:"), std::vector<std::string>{"2"});
  EXPECT_EQ(lines("arg1:"), std::vector<std::string>{"/C"});
  EXPECT_EQ(lines("arg2:"), std::vector<std::string>{line});
  EXPECT_EQ(lines("crlf:"), std::vector<std::string>{"x"});
  EXPECT_EQ(lines("err:"), std::vector<std::string>{"to stderr"});
  EXPECT_EQ(lines("cwd:"), std::vector<std::string>{drive_.root().string()});
  EXPECT_EQ(lines("env:"), std::vector<std::string>{"inherited"});
  EXPECT_EQ(lines("last:"), std::vector<std::string>{"no line end"});
}

// The interpreter is told that it runs for korvane, with the line budget:
// ours when it names one (the operator's), the default otherwise; the status
// it ends with is returned.
TEST_F(ProcessTest, InterpreterGetsTheLineBudgetAndGivesItsStatus) {
  use(script("BUDGET.SH", "echo \"budget:$KORVANE_LINE_BUDGET\"\nexit 62\n").string());
  struct Case { const char* ours; const char* given; };
  const Case cases[] = {{nullptr, "1000000"}, {"250", "250"}, {"junk", "1000000"}, {"0", "1000000"},
                        {"99999999999999999999", "1000000"}};
  for (const Case& c : cases) {
    if (c.ours) setenv("KORVANE_LINE_BUDGET", c.ours, 1);
    else unsetenv("KORVANE_LINE_BUDGET");
    events_.clear();
    dos::RunHooks hooks;
    hooks.on_line = [&](std::string_view l) { events_.push_back("line:" + std::string(l)); };
    EXPECT_EQ(dos::run_command_line("X", hooks), dos::kLineBudgetStatus);
    EXPECT_EQ(lines("budget:"), std::vector<std::string>{c.given}) << (c.ours ? c.ours : "unset");
  }
  unsetenv("KORVANE_LINE_BUDGET");
}

TEST_F(ProcessTest, InheritsNoDescriptorOfOursAndDefaultSignals) {
  use(korvane_test::support_program("fdlist"));
  korvane_test::write_bytes(drive_.root() / "OPEN.TXT", "x\r\n");
  dos::open_file("OPEN.TXT", 1, dos::OpenKind::kReadDenyWrite);
  dos::open_file("LOG.TXT", 7, dos::OpenKind::kAppendCompat);
  // A descriptor some library left without close-on-exec is not handed on either.
  int leaked = open((drive_.root() / "OPEN.TXT").c_str(), O_RDONLY);
  ASSERT_GE(leaked, 0);
  // What we ignore or block ourselves is the child's business no more.
  struct sigaction ign {}, old_hup {}, old_pipe {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ign, &old_hup);
  sigaction(SIGPIPE, &ign, &old_pipe);
  sigset_t usr2, old_mask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  sigprocmask(SIG_BLOCK, &usr2, &old_mask);
  // While it runs, Ctrl-\ is the batch's alone; Ctrl-C stops us too.
  bool ignored_quit_inside = false;
  bool ignored_int_inside = true;
  dos::RunHooks hooks;
  hooks.on_line = [&](std::string_view l) {
    events_.push_back("line:" + std::string(l));
    struct sigaction now {};
    sigaction(SIGQUIT, nullptr, &now);
    ignored_quit_inside = now.sa_handler == SIG_IGN;
    sigaction(SIGINT, nullptr, &now);
    ignored_int_inside = now.sa_handler == SIG_IGN;
  };
  dos::run_command_line("X", hooks);
  close(leaked);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);

  // Besides its standard descriptors it holds only the drive roots it is
  // handed, named in KORVANE_ROOTS.
  std::vector<std::string> fds = lines("fd:");
  ASSERT_EQ(fds.size(), 4u) << testing::PrintToString(fds);
  EXPECT_EQ(fds[0], "0:/dev/null");
  std::string pipe = fds[1].substr(2);
  EXPECT_EQ(pipe.rfind("pipe:", 0), 0u) << fds[1];
  EXPECT_EQ(fds[2], "2:" + pipe);  // stdout and stderr: one pipe
  const std::vector<std::string> roots = lines("roots:");
  ASSERT_EQ(roots.size(), 1u);
  const std::string root_fd = fds[3].substr(0, fds[3].find(':'));
  EXPECT_EQ(roots[0], "C:" + root_fd);
  EXPECT_EQ(fds[3], root_fd + ":" + fs::canonical(drive_.root()).string());
  for (const std::string& sig : lines("ign:"))
    for (int ours : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE}) EXPECT_NE(std::stoi(sig), ours) << "ignored in the child";
  EXPECT_EQ(lines("blk:"), std::vector<std::string>{});
  EXPECT_EQ(lines("cwd:"), std::vector<std::string>{fs::canonical(drive_.root()).string()});
  EXPECT_TRUE(ignored_quit_inside);
  EXPECT_FALSE(ignored_int_inside);
  struct sigaction after {};
  sigaction(SIGQUIT, nullptr, &after);
  EXPECT_NE(after.sa_handler, SIG_IGN);  // ours again
}

// The interpreter starts in the folder of the current directory, found from
// the drive's root at the moment of the start: a folder removed and made
// again is the new one; a link put in its place that leads out of the drive
// starts nothing there.
TEST_F(ProcessTest, WorkingDirectoryOfTheCurrentDriveAndDirectory) {
  use(korvane_test::support_program("fdlist"));
  fs::create_directory(drive_.root() / "SUB");
  dos::drives().set_current_directory("C:\\SUB");
  EXPECT_EQ(run("X"), 0);
  EXPECT_EQ(lines("cwd:"), std::vector<std::string>{fs::canonical(drive_.root() / "SUB").string()});
  fs::remove(drive_.root() / "SUB");
  fs::create_directory(drive_.root() / "SUB");
  events_.clear();
  EXPECT_EQ(run("X"), 0);
  EXPECT_EQ(lines("cwd:"), std::vector<std::string>{fs::canonical(drive_.root() / "SUB").string()});
  EXPECT_EQ(lines("fd:0:"), std::vector<std::string>{"/dev/null"});
  korvane_test::TempDir outside;
  fs::remove(drive_.root() / "SUB");
  fs::create_directory_symlink(outside.path(), drive_.root() / "SUB");
  events_.clear();
  EXPECT_EQ(run("X"), 5);
  EXPECT_TRUE(lines("cwd:").empty());
  dos::drives().set_current_directory("C:\\");
}

TEST_F(ProcessTest, LineLimitAndInterpretersThatCannotStart) {
  use(script("MARK.SH", ": > \"$(dirname \"$0\")/STARTED\"\necho \"len:${#2}\"\n").string());
  EXPECT_EQ(run(std::string(125, 'x')), 5);
  EXPECT_FALSE(fs::exists(drive_.root() / "STARTED"));
  EXPECT_TRUE(events_.empty());  // not even the terminal was handed over
  EXPECT_EQ(run(std::string(124, 'x')), 0);
  EXPECT_TRUE(fs::exists(drive_.root() / "STARTED"));
  EXPECT_EQ(lines("len:"), std::vector<std::string>{"124"});

  korvane_test::write_bytes(drive_.root() / "PLAIN.TXT", "not a program");
  for (const std::string& comspec : {(drive_.root() / "NONE").string(), (drive_.root() / "PLAIN.TXT").string(),
                                     std::string("C:\\NODIR\\X.SH"), std::string("Q:\\X.SH")}) {
    use(comspec);
    events_.clear();
    EXPECT_EQ(run("X"), 5) << comspec;
  }
}

TEST_F(ProcessTest, InterpreterFromADrivePathOrBesideTheBinary) {
  script("DRIVE.SH", "echo \"ran:$1\"\n");
  use("c:\\drive.sh");
  EXPECT_EQ(run("LINE"), 0);
  EXPECT_EQ(lines("ran:"), std::vector<std::string>{"/C"});
  events_.clear();
  EXPECT_EQ(run(""), 0);  // an empty line: no arguments at all
  EXPECT_EQ(lines("ran:"), std::vector<std::string>{""});

  unsetenv("COMSPEC");
  EXPECT_EQ(dos::interpreter_path(), fs::read_symlink("/proc/self/exe").parent_path() / "korvane-cmd");
  use("");
  EXPECT_EQ(dos::interpreter_path().filename(), "korvane-cmd");
}

TEST_F(ProcessTest, AProgramLeftBehindDoesNotHoldUsUp) {
  use(script("BACK.SH", "sleep 30 &\necho \"pid:$!\"\n").string());
  EXPECT_EQ(run("X"), 0);
  std::vector<std::string> pid = lines("pid:");
  ASSERT_EQ(pid.size(), 1u);
  pid_t left = static_cast<pid_t>(std::stoi(pid[0]));
  EXPECT_EQ(kill(left, 0), 0);  // still running, and we came back all the same
  kill(left, SIGKILL);
}

}  // namespace
