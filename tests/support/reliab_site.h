// reliab_site.h: the real korvane, started and killed again, for the
// crash, full-disk and bad-input tests.
//
// A Site is one test's set-up: a temporary folder with C: (the working
// directory with KORVANE.CFG, the request folder REQ and the destination
// folder OUT) and D: (the source drive, FILES), and a tmux server of its own
// (`tmux -L <unique>`). start() runs korvane in a new 80x25 session of that
// server and can be called again after a kill; each run records its pid and
// its exit status, and keys() types at its terminal. Only processes the test started, or their children, are
// ever signalled, by pid; the destructor kills the tmux server it started.
//
// Watch is an inotify watch on folders, for waiting until a state can be
// seen (a batch created, a temporary copy started) without sleeping.
// FinalNameWatch is a thread that sees every change in a destination folder
// and notes any moment at which a final (8.3) name is seen with a size other
// than its full size (or an earlier version's): a destination half written
// under its final name.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/drives.h"
#include "support/polling.h"
#include "support/temp_dir.h"

namespace reliab {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::string env_or(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return v && *v ? v : fallback;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file of /proc, read with plain reads: it may vanish while it is read.
inline std::string read_proc(const std::string& p) {
  std::string out;
  const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return out;
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A file of `size` bytes of a pattern that differs from file to file.
inline void write_pattern_file(const fs::path& p, std::size_t size, unsigned seed) {
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + seed * 7 + i / 4099) & 0xff);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  for (std::size_t done = 0; done < size; done += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
}

inline bool same_content(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  if (fs::file_size(a, ea) != fs::file_size(b, eb) || ea || eb) return false;
  std::ifstream ia(a, std::ios::binary), ib(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (ia && ib) {
    ia.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    ib.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (ia.gcount() != ib.gcount() || !std::equal(ba.begin(), ba.begin() + ia.gcount(), bb.begin())) return false;
  }
  return true;
}

// Polls `done` every 10 ms until it holds or `limit` passes.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  return polling::wait_until(done, limit, 10ms);
}

using polling::quoted;

// The fields of /proc/<pid>/stat after the name (which may hold blanks and
// parentheses): [0] is the state (field 3), [1] the parent, [19] the start
// time (field 22); empty when the process cannot be read.
inline std::vector<std::string> stat_fields(const fs::path& stat_file) {
  const std::string stat = read_proc(stat_file.string());
  const auto close = stat.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream in(stat.substr(close + 1));
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}
inline std::vector<std::string> stat_fields(pid_t pid) { return stat_fields("/proc/" + std::to_string(pid) + "/stat"); }

// True while `pid` is a process that has not ended (a zombie has ended).
inline bool alive(pid_t pid) {
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  const std::vector<std::string> f = stat_fields(pid);
  return !f.empty() && f[0] != "Z";
}

// The processes whose parent is `pid`.
inline std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::vector<std::string> f = stat_fields(e.path() / "stat");
    if (f.size() > 1 && f[0] != "Z" && f[1] == std::to_string(pid)) out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// True while `pid` is a korvane-cmd that korvane holds in reserve and that
// still waits for its line: it holds its hand-over socket as its descriptor 3
// until the line has come.
inline bool waiting_for_line(pid_t pid) {
  std::error_code ec;
  const fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/3", ec);
  return !ec && target.string().rfind("socket:", 0) == 0;
}

// True when process `pid` has `file` open.
inline bool holds_open(pid_t pid, const fs::path& file) {
  std::error_code ec;
  const fs::path want = fs::weakly_canonical(file, ec);
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code el;
    if (fs::read_symlink(e.path(), el) == want) return true;
  }
  return false;
}

// When `pid` was started, in clock ticks since boot; 0 when it cannot be read.
inline unsigned long long start_time_of(pid_t pid) {
  const std::vector<std::string> f = stat_fields(pid);
  return f.size() > 19 ? std::stoull(f[19]) : 0;
}

// Resident memory of a process in kB (VmRSS), 0 when it cannot be read.
inline long resident_kb(pid_t pid) {
  const std::string status = read_proc("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::stol(status.substr(at + 6));
}

struct Event {
  int wd = -1;
  std::uint32_t mask = 0;
  std::string name;
};

class Watch {
 public:
  Watch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~Watch() { close(fd_); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  int add(const fs::path& dir, std::uint32_t mask = IN_ALL_EVENTS) {
    return inotify_add_watch(fd_, dir.c_str(), mask);
  }
  // The events that came so far, without waiting (up to `wait` for the first).
  std::vector<Event> take(std::chrono::milliseconds wait = 0ms) {
    std::vector<Event> out;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return out;
    alignas(inotify_event) char buf[65536];
    for (;;) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        out.push_back({e->wd, e->mask, e->len ? std::string(e->name) : std::string()});
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return out;
  }
  // Waits until an event matches; true when one did within `limit`.
  bool wait_for(const std::function<bool(const Event&)>& match, std::chrono::milliseconds limit = 20s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      for (const Event& e : take(10ms))
        if (match(e)) return true;
    }
    return false;
  }

 private:
  int fd_;
};

// The name of korvane-cmd's temporary copies: a dot first, so no 8.3 name.
inline bool is_temp_name(const std::string& name) { return !name.empty() && name[0] == '.'; }

// The file a process is writing into `folder` (an unnamed file included, as
// /proc shows it: "#<inode> (deleted)"): its /proc/<pid>/fd path, or empty.
inline fs::path writing_into(pid_t pid, const fs::path& folder) {
  std::error_code ec;
  const std::string prefix = fs::weakly_canonical(folder, ec).string() + "/";
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code el;
    const std::string target = fs::read_symlink(e.path(), el).string();
    if (!el && target.rfind(prefix, 0) == 0 && target.find('/', prefix.size()) == std::string::npos) return e.path();
  }
  return {};
}

// Notes every moment at which a final name in `folder` shows a size that is
// none of its allowed ones (its full size, and an earlier version's), or is
// written in place. Sizes are taken at every inotify event of the folder.
class FinalNameWatch {
 public:
  FinalNameWatch(const fs::path& folder, std::map<std::string, std::set<std::uintmax_t>> sizes)
      : folder_(folder), sizes_(std::move(sizes)) {
    watch_.add(folder_, IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB);
    thread_ = std::thread([this] { run(); });
  }
  FinalNameWatch(const fs::path& folder, const std::map<std::string, std::uintmax_t>& full_sizes)
      : FinalNameWatch(folder, as_sets(full_sizes)) {}
  ~FinalNameWatch() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    done_ = true;
    thread_.join();
  }
  std::vector<std::string> faults() {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
  }

 private:
  static std::map<std::string, std::set<std::uintmax_t>> as_sets(const std::map<std::string, std::uintmax_t>& m) {
    std::map<std::string, std::set<std::uintmax_t>> out;
    for (const auto& [name, size] : m) out[name] = {size};
    return out;
  }
  void look(const std::string& name, std::uint32_t mask) {
    auto want = sizes_.find(name);
    if (want == sizes_.end()) return;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(folder_ / name, ec);
    std::lock_guard<std::mutex> lock(mutex_);
    if (mask & IN_MODIFY) faults_.push_back(name + " written under its final name");
    if (!ec && want->second.count(size) == 0)
      faults_.push_back(name + " seen with " + std::to_string(size) + " bytes");
  }
  void run() {
    while (!done_) {
      for (const Event& e : watch_.take(20ms)) look(e.name, e.mask);
    }
    for (const Event& e : watch_.take()) look(e.name, e.mask);
  }

  fs::path folder_;
  std::map<std::string, std::set<std::uintmax_t>> sizes_;
  Watch watch_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::vector<std::string> faults_;
  std::thread thread_;
};

// A second process holding a file open (tests/support/holder), until released.
class Holder {
 public:
  Holder(const fs::path& file, const std::string& how = "read") {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    const std::string program = env_or("KORVANE_TEST_BIN_DIR", ".") + "/holder";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execl(program.c_str(), "holder", how.c_str(), file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    release_fd_ = in[1];
    char buf[16] = {};
    ready_ = read(out[0], buf, sizeof buf - 1) > 0 && std::string(buf).rfind("ready", 0) == 0;
    close(out[0]);
  }
  ~Holder() { release(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool ready() const { return ready_; }
  void release() {
    if (release_fd_ >= 0) close(release_fd_);
    release_fd_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool ready_ = false;
};

class Site {
 public:
  Site() : c_(dir_.path() / "c"), d_(dir_.path() / "d") {
    fs::create_directories(c_ / "REQ");
    fs::create_directories(c_ / "OUT");
    fs::create_directories(d_ / "FILES");
    socket_ = "korvane-reliab-" + std::to_string(getpid()) + "-" + std::to_string(++counter());
  }
  ~Site() { stop(); }
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  const fs::path& root() const { return dir_.path(); }
  const fs::path& c() const { return c_; }
  const fs::path& d() const { return d_; }
  fs::path req() const { return c_ / "REQ"; }
  fs::path out() const { return c_ / "OUT"; }
  fs::path log_path() const { return c_ / "KORVANE.LOG"; }
  std::string log() const { return read_file(log_path()); }

  void config(const std::string& text) { write_file(c_ / "KORVANE.CFG", text); }
  void standard_config() { config("REQUEST-DIR C:\\REQ\r\nVALID-DRIVES D\r\nLOGFILE C:\\KORVANE.LOG\r\n"); }

  // Starts korvane once more in a new tmux session; `extra_env` lines are
  // NAME=value. `stdin_null` runs it with no keyboard, as a service.
  void start(const std::vector<std::string>& extra_env = {}, bool stdin_null = false) {
    const int run = ++runs_;
    const std::string bin = env_or("KORVANE_BIN_DIR", "build/bin");
    // The script outlives a Ctrl-C typed while korvane's terminal is not raw
    // (during a run): it is trapped here and reset in what the script starts.
    std::string script = "#!/bin/sh\ntrap : INT\ncd " + quoted(c_.string()) + " || exit 1\n";
    script += "export KORVANE_DRIVE_D=" + quoted(d_.string()) + "\n";
    for (const auto& e : extra_env) script += "export " + e + "\n";
    script += "sh -c 'echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec \"$1\"" +
              std::string(stdin_null ? " </dev/null" : "") + "' " + quoted(file("pid", run).string()) + " " +
              quoted(bin + "/korvane") + "\n";
    script += "echo $? > " + quoted(file("rc.tmp", run).string()) + "\n";
    script += "mv " + quoted(file("rc.tmp", run).string()) + " " + quoted(file("rc", run).string()) + "\n";
    script += "exec sleep 600\n";
    const fs::path sh = file("run.sh", run);
    write_file(sh, script);
    fs::permissions(sh, fs::perms::owner_all);
    const std::string cmd = "LANG=C.UTF-8 tmux -u -L " + socket_ + " -f /dev/null new-session -d -s run" +
                            std::to_string(run) + " -x 80 -y 25 " + quoted(sh.string());
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_TRUE(wait_until([&] { return pid() > 0; }, 10s)) << "korvane did not start";
  }

  pid_t pid() const {
    const std::string s = read_file(file("pid", runs_));
    return s.empty() ? 0 : static_cast<pid_t>(std::stoi(s));
  }
  bool running() const { return alive(pid()); }
  bool ended() const { return fs::exists(file("rc", runs_)); }
  int exit_status() const { return std::stoi(read_file(file("rc", runs_))); }

  // True while korvane waits idle: its pass is over and it is blocked in its
  // one poll() without a timeout, until a notice, a key or a signal comes
  // (read from /proc/<pid>/syscall: the call's number and its arguments).
  bool idle() const {
    std::istringstream in(read_proc("/proc/" + std::to_string(pid()) + "/syscall"));
    std::string number, fds, count, third;
    in >> number >> fds >> count >> third;
#if defined(__x86_64__)
    if (number == "7") return third == "0xffffffff" || third == "0xffffffffffffffff";  // poll(fds, n, -1)
    return number == "271" && third == "0x0";                  // ppoll(fds, n, NULL, ...)
#elif defined(__aarch64__)
    return number == "73" && third == "0x0";  // ppoll(fds, n, NULL, ...)
#else
#error "the number of poll() on this processor is not known here"
#endif
  }

  // korvane-cmd while it runs a batch under korvane, 0 otherwise.
  pid_t interpreter() const {
    for (const pid_t kid : children_of(pid()))
      if (!waiting_for_line(kid)) return kid;
    return 0;
  }
  // The korvane-cmd held in reserve for the next batch, 0 when none: of the
  // (at most two) waiting, the one made first.
  pid_t standby() const {
    std::optional<std::pair<unsigned long long, pid_t>> first;  // (start time, pid)
    for (const pid_t kid : waiting()) {
      const std::pair<unsigned long long, pid_t> key{start_time_of(kid), kid};
      if (!first || key < *first) first = key;
    }
    return first ? first->second : 0;
  }
  // Every korvane-cmd held in reserve.
  std::vector<pid_t> waiting() const {
    std::vector<pid_t> out;
    for (const pid_t kid : children_of(pid()))
      if (waiting_for_line(kid)) out.push_back(kid);
    return out;
  }

  // SIGKILL of korvane; returns once it has ended. Its interpreters are
  // remembered so that stop() can end them too.
  void kill9() {
    const pid_t p = pid();
    for (const pid_t child : children_of(p)) strays_.push_back(child);
    if (p > 0) kill(p, SIGKILL);
    wait_until([&] { return !alive(p); }, 10s);
  }
  void remember(pid_t p) { strays_.push_back(p); }

  void stop() {
    const pid_t p = pid();
    if (alive(p)) {
      for (const pid_t child : children_of(p)) strays_.push_back(child);
      kill(p, SIGKILL);
    }
    for (pid_t s : strays_)
      if (alive(s)) kill(s, SIGKILL);
    kill_tmux_server();
  }
  // Ends the tmux server of this site (SIGHUP to what runs in it) and
  // removes its socket file, which the server leaves behind.
  void kill_tmux_server() {
    std::system(("tmux -L " + socket_ + " kill-server 2>/dev/null").c_str());
    const fs::path dir = fs::path(env_or("TMUX_TMPDIR", "/tmp")) / ("tmux-" + std::to_string(getuid()));
    std::error_code ec;
    fs::remove(dir / socket_, ec);
  }

  // Keys typed at korvane's terminal (tmux key names: "C-c").
  void keys(const std::string& tmux_keys) const {
    std::system(("tmux -L " + socket_ + " send-keys -t run" + std::to_string(runs_) + " " + tmux_keys).c_str());
  }

  std::string screen() const {
    const fs::path capture = dir_.path() / "capture";
    std::system(("tmux -L " + socket_ + " capture-pane -p -t run" + std::to_string(runs_) + " > " +
                 quoted(capture.string()) + " 2>/dev/null")
                    .c_str());
    return read_file(capture);
  }

  // A request dropped the way a client does: written aside, renamed into place.
  void drop_request(const std::string& name, const std::string& text) const {
    const fs::path aside = dir_.path() / (name + ".part");
    write_file(aside, text);
    fs::rename(aside, req() / name);
  }

  // Everything left in a folder (names), sorted.
  static std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
    return out;
  }

 private:
  fs::path file(const std::string& what, int run) const {
    return dir_.path() / (what + "." + std::to_string(run));
  }
  static int& counter() {
    static int n = 0;
    return n;
  }

  korvane_test::TempDir dir_;
  fs::path c_;
  fs::path d_;
  std::string socket_;
  int runs_ = 0;
  std::vector<pid_t> strays_;
};

}  // namespace reliab
