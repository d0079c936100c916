// cycle_harness.h: the real korvane in a tmux terminal of its own.
//
// A Site is one test's set-up: a temporary folder with C: (the working
// directory, KORVANE.CFG, the request folder REQ) and D: (the source drive),
// and a tmux server of its own (`tmux -L <unique>`) running korvane in an
// 80x25 window. The pane's shell records the terminal settings before and
// after, korvane's pid and its exit status, so a test can check all of them.
// Only processes the test started are ever signalled, by their pid.
// HoldingInterpreter stands in for a client that keeps a staged file open.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/polling.h"
#include "support/temp_dir.h"

namespace korvane_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string env_or(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return v && *v ? v : fallback;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Polls `done` every 20 ms until it holds or `limit` passes.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  return polling::wait_until(done, limit);
}

using polling::quoted;

inline int run_shell(const std::string& command) { return std::system(command.c_str()); }

// An interpreter that runs the batch through korvane-cmd and then leaves a
// holder of `file` behind, as a program that goes on reading a staged file
// does: the copy replaces the destination, so only a process that opens it
// after the copy holds what the wait tests. release() ends the holder.
class HoldingInterpreter {
 public:
  HoldingInterpreter(const fs::path& folder, const fs::path& file) : folder_(folder) {
    const std::string bin = env_or("KORVANE_BIN_DIR", "build/bin");
    std::string script = "#!/bin/sh\n";
    script += quoted(bin + "/korvane-cmd") + " \"$@\"\n";
    script += "sh -c 'exec 3<\"$1\"; exec sleep 600' sh " + quoted(file.string()) + " </dev/null >/dev/null 2>&1 &\n";
    script += "h=$!\nwhile [ ! -e /proc/$h/fd/3 ]; do sleep 0.01; done\n";
    script += "echo $h > " + quoted(pid_file().string() + ".tmp") + " && mv " + quoted(pid_file().string() + ".tmp") +
              " " + quoted(pid_file().string()) + "\n";
    write_file(path(), script);
    fs::permissions(path(), fs::perms::owner_all);
  }
  ~HoldingInterpreter() { release(); }
  fs::path path() const { return folder_ / "holding-interpreter.sh"; }
  bool holding() const { return fs::exists(pid_file()); }
  void release() {
    const std::string s = read_file(pid_file());
    if (s.empty()) return;
    const pid_t pid = static_cast<pid_t>(std::stoi(s));
    kill(pid, SIGKILL);
    fs::remove(pid_file());
  }

 private:
  fs::path pid_file() const { return folder_ / "holder.pid"; }
  fs::path folder_;
};

class Site {
 public:
  Site() : c_(dir_.path() / "c"), d_(dir_.path() / "d") {
    fs::create_directories(c_ / "REQ");
    fs::create_directories(d_ / "FILES");
    socket_ = "korvane-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++counter());
  }
  ~Site() { stop(); }

  const fs::path& c() const { return c_; }
  const fs::path& d() const { return d_; }
  fs::path req() const { return c_ / "REQ"; }
  const fs::path& root() const { return dir_.path(); }

  void config(const std::string& lines) { write_file(c_ / "KORVANE.CFG", lines); }
  void standard_config() {
    config("REQUEST-DIR C:\\REQ\r\nVALID-DRIVES D\r\nLOGFILE C:\\KORVANE.LOG\r\n");
  }

  // Starts korvane in the tmux window; `extra_env` lines are "NAME=value".
  void start(const std::vector<std::string>& extra_env = {}) {
    const std::string bin = env_or("KORVANE_BIN_DIR", "build/bin");
    std::string script = "#!/bin/sh\ncd " + quoted(c_.string()) + "\n";
    script += "export KORVANE_DRIVE_D=" + quoted(d_.string()) + "\n";
    for (const auto& e : extra_env) script += "export " + e + "\n";
    script += "stty -g > " + quoted(path("stty.before").string()) + "\n";
    script += "sh -c 'echo $$ > \"$0\"; exec \"$1\"' " + quoted(path("pid").string()) + " " +
              quoted(bin + "/korvane") + "\n";
    script += "echo $? > " + quoted(path("rc.tmp").string()) + "\n";
    script += "stty -g > " + quoted(path("stty.after").string()) + "\n";
    script += "mv " + quoted(path("rc.tmp").string()) + " " + quoted(path("rc").string()) + "\n";
    script += "sleep 600\n";  // keeps the pane for a last look
    write_file(path("run.sh"), script);
    fs::permissions(path("run.sh"), fs::perms::owner_all);
    const std::string cmd = "LANG=C.UTF-8 tmux -u -L " + socket_ + " -f /dev/null new-session -d -x 80 -y 25 " +
                            quoted(path("run.sh").string());
    ASSERT_EQ(run_shell(cmd), 0);
    ASSERT_TRUE(wait_until([&] { return pid() > 0; }, 10s));
  }

  // The pane as text, one line per row (UTF-8).
  std::string screen() const {
    const fs::path out = path("capture");
    run_shell("tmux -L " + socket_ + " capture-pane -p > " + quoted(out.string()) + " 2>/dev/null");
    return read_file(out);
  }
  bool screen_has(const std::string& text) const { return screen().find(text) != std::string::npos; }

  void keys(const std::string& tmux_keys) const { run_shell("tmux -L " + socket_ + " send-keys " + tmux_keys); }

  pid_t pid() const {
    const std::string s = read_file(path("pid"));
    return s.empty() ? 0 : static_cast<pid_t>(std::stoi(s));
  }
  bool running() const {
    const pid_t p = pid();
    if (p <= 0 || kill(p, 0) != 0) return false;
    // A zombie has ended: its state in /proc is Z.
    const std::string stat = read_file("/proc/" + std::to_string(p) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.substr(close + 2, 1) != "Z";
  }
  bool ended() const { return fs::exists(path("rc")); }
  int exit_status() const { return std::stoi(read_file(path("rc"))); }
  bool terminal_restored() const { return read_file(path("stty.before")) == read_file(path("stty.after")); }

  // Closes the terminal (the tmux server goes, and its pane's terminal hangs
  // up), leaving korvane to end of itself.
  void stop_terminal() { run_shell("tmux -L " + socket_ + " kill-server 2>/dev/null"); }

  void stop() {
    run_shell("tmux -L " + socket_ + " kill-server 2>/dev/null");
    const pid_t p = pid();
    if (p > 0 && running()) kill(p, SIGKILL);
  }

  // A request dropped the way a client does: written aside, renamed into place.
  void drop_request(const std::string& name, const std::string& lines) const {
    const fs::path aside = root() / (name + ".tmp");
    write_file(aside, lines);
    fs::rename(aside, req() / name);
  }

 private:
  fs::path path(const std::string& name) const { return dir_.path() / name; }
  static int& counter() {
    static int n = 0;
    return n;
  }

  korvane_test::TempDir dir_;
  fs::path c_;
  fs::path d_;
  std::string socket_;
};

// The activity line's date (style 2) and 12-hour time for a moment.
inline std::string stamp_of(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char date[16];
  char time[16];
  std::snprintf(date, sizeof date, "%02d/%02d/%02d", (tm.tm_mon + 1) % 100, tm.tm_mday % 100, tm.tm_year % 100);
  if (date[0] == '0') date[0] = ' ';
  int hour = tm.tm_hour;
  const char* suffix = hour >= 12 ? "pm" : "am";
  if (hour > 12) hour -= 12;
  std::snprintf(time, sizeof time, "%02d:%02d%s", hour % 100, tm.tm_min % 100, suffix);
  if (time[0] == '0') time[0] = ' ';
  return std::string(date) + "  " + time;
}

// True when `stamp` names a minute between `from` and `to` (rounded seconds).
inline bool stamp_within(const std::string& stamp, std::time_t from, std::time_t to) {
  for (std::time_t t = from - 1; t <= to + 1; ++t) {
    if (stamp_of(t) == stamp) return true;
  }
  return false;
}

}  // namespace korvane_e2e
