// service_proc.h: what the service tests need to run korvane the way a
// service manager does (no terminal: standard input from /dev/null, standard
// output to a file) and to start other real programs beside it: temp folders,
// files with DOS line ends, children started and stopped by pid, polling.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/polling.h"

extern char** environ;

namespace svc {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A fresh folder under $TMPDIR (or /tmp), removed by the caller's fixture.
// Mode 0755, so that programs running as other users can reach into it.
inline fs::path make_temp_dir(const std::string& tag) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/korvane-" + tag + ".XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return {};
  chmod(buf.data(), 0755);
  return fs::path(buf.data());
}

inline void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Writes the file under a temporary name and renames it into place, so that
// a poller never sees it half-written.
inline void put_file(const fs::path& p, const std::string& content) {
  fs::path tmp = p.parent_path() / ("." + p.filename().string() + ".part");
  write_file(tmp, content);
  fs::rename(tmp, p);
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Lines joined with CR LF, each line ended by one.
inline std::string dos_lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// Splits on the given line end, dropping a last empty piece.
inline std::vector<std::string> split_lines(const std::string& text, const std::string& end) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t next = text.find(end, at);
    if (next == std::string::npos) {
      out.push_back(text.substr(at));
      break;
    }
    out.push_back(text.substr(at, next - at));
    at = next + end.size();
  }
  return out;
}

using polling::wait_until;

inline fs::path bin_dir() {
  const char* d = std::getenv("KORVANE_BIN_DIR");
  return d ? fs::path(d) : fs::path();
}

inline fs::path test_bin_dir() {
  const char* d = std::getenv("KORVANE_TEST_BIN_DIR");
  return d ? fs::path(d) : fs::path();
}

// True when `name` is an executable on PATH (or, for root's tools, in sbin).
inline std::optional<fs::path> find_program(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    fs::path p = fs::path(dir) / name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

struct Spawn {
  std::vector<std::string> argv;
  fs::path cwd;                            // empty: the test's own
  std::map<std::string, std::string> env;  // set on top of the test's environment
  std::vector<std::string> unset_prefixes = {"KORVANE_DRIVE_", "COMSPEC="};
  fs::path stdin_path = "/dev/null";
  int stdin_fd = -1;  // when set, standard input is this descriptor instead
  fs::path stdout_path;  // empty: /dev/null
  fs::path stderr_path;  // empty: same as stdout
  bool own_group = false;  // the child leads a process group of its own
};

// Starts the program; returns its pid, or -1 when fork failed. A failing
// exec ends the child with status 127.
inline pid_t spawn(const Spawn& s) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    bool drop = false;
    for (const auto& pre : s.unset_prefixes) drop = drop || kv.rfind(pre, 0) == 0;
    auto eq = kv.find('=');
    if (eq != std::string::npos && s.env.count(kv.substr(0, eq))) drop = true;
    if (!drop) envs.push_back(kv);
  }
  for (const auto& [k, v] : s.env) envs.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (const auto& a : s.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::string out = s.stdout_path.empty() ? "/dev/null" : s.stdout_path.string();
  std::string err = s.stderr_path.empty() ? out : s.stderr_path.string();
  std::string in = s.stdin_path.string();
  std::string cwd = s.cwd.string();

  pid_t pid = fork();
  if (pid != 0) return pid;
  if (s.own_group) setpgid(0, 0);
  int fd_in = s.stdin_fd >= 0 ? s.stdin_fd : open(in.c_str(), O_RDONLY);
  int fd_out = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  int fd_err = err == out ? fd_out : open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd_in < 0 || fd_out < 0 || fd_err < 0) _exit(126);
  dup2(fd_in, 0);
  dup2(fd_out, 1);
  dup2(fd_err, 2);
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

// Waits for the child's end; its wait status, or nullopt when the time is up.
inline std::optional<int> wait_exit(pid_t pid, milliseconds limit) {
  std::optional<int> status;
  wait_until(
      [&] {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) status = st;
        return r == pid || r < 0;
      },
      limit);
  return status;
}

// True while the child has not ended (it is not reaped here).
inline bool running(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// Ends a child that is still there: SIGTERM, then SIGKILL after `grace`.
inline void stop(pid_t pid, milliseconds grace = milliseconds(3000)) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (wait_exit(pid, grace)) return;
  kill(pid, SIGKILL);
  wait_exit(pid, milliseconds(3000));
}

// The same for a child that leads a process group: the whole group goes.
inline void stop_group(pid_t pgid, milliseconds grace = milliseconds(3000)) {
  if (pgid <= 0) return;
  kill(-pgid, SIGTERM);
  if (!wait_exit(pgid, grace)) {
    kill(-pgid, SIGKILL);
    wait_exit(pgid, milliseconds(3000));
  }
  kill(-pgid, SIGKILL);  // children that outlived their leader
}

// Runs a program to its end; its wait status (nullopt on timeout, the
// program then killed) and what it wrote.
struct Ran {
  std::optional<int> status;
  std::string output;
};
inline Ran run(Spawn s, const fs::path& scratch, milliseconds limit) {
  fs::path out = scratch / ("run-" + std::to_string(getpid()) + "-" +
                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  s.stdout_path = out;
  s.stderr_path.clear();
  pid_t pid = spawn(s);
  Ran r;
  r.status = wait_exit(pid, limit);
  if (!r.status) stop(pid);
  r.output = read_file(out);
  fs::remove(out);
  return r;
}

// Runs a program to its end with its standard output and error apart.
struct RanApart {
  std::optional<int> status;
  std::string out, err;
};
inline RanApart run_apart(Spawn s, const fs::path& scratch, milliseconds limit) {
  const std::string tag = std::to_string(getpid()) + "-" +
                          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  s.stdout_path = scratch / ("out-" + tag);
  s.stderr_path = scratch / ("err-" + tag);
  RanApart r;
  const pid_t pid = spawn(s);
  r.status = wait_exit(pid, limit);
  if (!r.status) stop(pid);
  r.out = read_file(s.stdout_path);
  r.err = read_file(s.stderr_path);
  fs::remove(s.stdout_path);
  fs::remove(s.stderr_path);
  return r;
}

// How many times `what` stands in `text`.
inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

inline bool exited_zero(const std::optional<int>& st) {
  return st && WIFEXITED(*st) && WEXITSTATUS(*st) == 0;
}

// The activity line marker of a request line, code page 437 192 196 16, as
// UTF-8: the box corner, the line and the triangle.
inline const std::string kArrowUtf8 = "\xE2\x94\x94\xE2\x94\x80\xE2\x96\xBA";
inline const std::string kArrowCp437 = "\xC0\xC4\x10";

}  // namespace svc
