// Pickup latency: from the rename of a complete request into the request
// folder to the moment its interpreter opens the batch, median and p99 over
// 200 requests, split in its two parts, beside `inotifywait -e moved_to`
// observing the same renames in the same run (the reference), and beside the
// busy poll (korvane-busypoll), korvane running a floor program in place of
// korvane-cmd (korvane-start-floor: the same C library and linking, it only
// opens its batch) and the bare start of the same interpreter:
//   korvane's share      rename -> korvane has written and closed the batch:
//                        the wake, the search, the translation
//   the interpreter's    batch written -> the open of the batch by its
//   part                 interpreter, just before it reads the batch's first
//                        line: the hand-over of the line to the korvane-cmd
//                        korvane started ahead and that one's wake (or, for a
//                        program korvane starts at the request, the spawn and
//                        the whole start of the process)
// The interpreter is the one korvane runs in service, korvane-cmd. Each
// moment is seen by an inotify watch of its own (open_watch.h): the batch
// written as the close of LANxxxxx.BAT after writing, its open as the first
// open after that, and the exec of a program as an open of its binary (for
// the floor and the interpreter spawned alone). TMPDIR names where the request
// folders are made (default /tmp).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "open_watch.h"
#include "platform/handover.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::now_ns;
constexpr int kRequests = 200;

// Starts `argv` in `dir` with stdin and stdout on /dev/null, or on `out_fd`.
pid_t spawn_in(const fs::path& dir, std::vector<std::string> args, int out_fd = -1) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(dir.c_str()) != 0) _exit(127);
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(out_fd >= 0 ? out_fd : null, 1);
  dup2(null, 2);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// The latencies of one kind of run, in nanoseconds.
struct Split {
  std::vector<long long> whole;   // rename (or spawn) -> open of the batch
  std::vector<long long> share;   // rename -> the batch written and closed
  std::vector<long long> part;    // the batch written -> its open by the interpreter
  std::vector<long long> start;   // exec of the interpreter -> open of the batch, where one was started in between
};

// The close after writing of `name` in `events`, 0 when none.
long long written_at(const std::vector<bench::OpenEvent>& events, const std::string& name) {
  for (const bench::OpenEvent& e : events)
    if (e.name == name && (e.mask & IN_CLOSE_WRITE)) return e.at;
  return 0;
}

// Sorts the moments of request i into `out`: its start at `from[i]`, the exec
// seen in `execs`, the writing and the open of `batch_name(i)` seen in `opens`.
template <typename Name>
void split(const std::vector<long long>& from, const std::vector<bench::OpenEvent>& execs,
           const std::vector<bench::OpenEvent>& opens, Name batch_name, Split& out) {
  for (std::size_t i = 0; i < from.size(); ++i) {
    const long long opened = bench::first_open_after_write(opens, batch_name(i + 1));
    if (opened == 0) continue;
    out.whole.push_back(opened - from[i]);
    const long long written = written_at(opens, batch_name(i + 1));
    if (written > from[i]) {
      out.share.push_back(written - from[i]);
      out.part.push_back(opened - written);
    }
    const long long exec = bench::first_between(execs, std::max(from[i], written), opened);
    if (exec != 0) out.start.push_back(opened - exec);
  }
}

std::string request_name(std::size_t i, const char* ext) {
  char name[32];
  std::snprintf(name, sizeof name, "LAN%05zu.%s", i, ext);
  return name;
}

void show(const char* label, const std::vector<long long>& lat) {
  if (lat.empty()) {
    std::printf("  %-52s no figures\n", label);
    return;
  }
  const bench::Figures f = bench::figures(lat);
  std::printf("  %-52s median %7.3f ms   p99 %7.3f ms   (%zu)\n", label, f.median_ms, f.p99_ms, lat.size());
}

// Under TMPDIR when set (a tmpfs leaves the disk's journal out of the
// figures), else under /tmp.
fs::path make_root(const char* what) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korvane-" + what + "-XXXXXX";
  return mkdtemp(tmpl.data());
}

// Drops kRequests requests, one at a time, into a korvane started from
// `binary`; gives korvane's latencies and those of inotifywait beside it.
// With `comspec`, korvane runs that interpreter instead of korvane-cmd.
void measure(const fs::path& binary, const fs::path& interpreter, Split& korvane, std::vector<long long>* observer,
             const char* comspec = nullptr) {
  const fs::path root = make_root("pickup");
  const fs::path c = root / "c";
  fs::create_directories(c / "REQ");
  fs::create_directories(c / "TMP");
  std::ofstream(c / "KORVANE.CFG") << "REQUEST-DIR C:\\REQ\r\n";
  if (comspec != nullptr) setenv("COMSPEC", comspec, 1);
  else unsetenv("COMSPEC");  // korvane-cmd beside korvane, as in service
  bench::OpenWatch opens(c / "REQ", IN_OPEN | IN_CLOSE_WRITE);
  bench::OpenWatch execs(interpreter);
  const pid_t kpid = spawn_in(c, {binary.string()});

  int pipe_fds[2] = {-1, -1};
  pid_t wpid = -1;
  std::vector<long long> seen;
  std::mutex seen_lock;
  std::thread reader;
  if (observer != nullptr) {
    if (pipe(pipe_fds) != 0) return;
    wpid = spawn_in(c, {"inotifywait", "-m", "-q", "-e", "moved_to", "--format", "%f", (c / "REQ").string()},
                    pipe_fds[1]);
    close(pipe_fds[1]);
    reader = std::thread([&] {
      FILE* in = fdopen(pipe_fds[0], "r");
      char line[256];
      while (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) {
        const long long t = now_ns();
        std::lock_guard<std::mutex> g(seen_lock);
        seen.push_back(t);
      }
      if (in != nullptr) std::fclose(in);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));

  std::vector<long long> renamed;
  for (int i = 1; i <= kRequests; ++i) {
    const std::string name = request_name(static_cast<std::size_t>(i), "REQ");
    std::ofstream(c / "TMP" / name, std::ios::binary) << "REM pickup\r\n";
    // A pause of 20 to 40 ms, so that korvane is idle when the request lands.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + (i * 7) % 21));
    renamed.push_back(now_ns());
    fs::rename(c / "TMP" / name, c / "REQ" / name);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::exists(c / "REQ" / name) && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  stop(kpid);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the watches' last events
  split(renamed, execs.events(), opens.events(), [](std::size_t i) { return request_name(i, "BAT"); }, korvane);
  if (observer != nullptr) {
    stop(wpid);
    reader.join();
    for (std::size_t i = 0; i < seen.size() && i < renamed.size(); ++i) observer->push_back(seen[i] - renamed[i]);
  }
  fs::remove_all(root);
}

// The floor under korvane's figures: the same interpreter spawned directly on
// a batch (posix_spawn, as korvane starts it), from the spawn to its exec and
// on to its opening of the batch.
void measure_spawn_alone(const fs::path& interpreter, Split& out) {
  const fs::path root = make_root("spawn");
  fs::create_directories(root / "REQ");
  bench::OpenWatch opens(root / "REQ", IN_OPEN | IN_CLOSE_WRITE);
  bench::OpenWatch execs(interpreter);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, root.c_str());
  std::vector<long long> started;
  for (int i = 1; i <= kRequests; ++i) {
    const std::string name = request_name(static_cast<std::size_t>(i), "BAT");
    std::ofstream(root / "REQ" / name, std::ios::binary) << "@echo off\r\nREM pickup\r\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string program = interpreter.string(), c = "/C", batch = "C:\\REQ\\" + name;
    char* argv[] = {program.data(), c.data(), batch.data(), nullptr};
    started.push_back(now_ns());
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ) == 0) waitpid(pid, nullptr, 0);
  }
  posix_spawn_file_actions_destroy(&fa);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  split(started, execs.events(), opens.events(), [](std::size_t i) { return request_name(i, "BAT"); }, out);
  fs::remove_all(root);
}

// Reads, as korvane does, what an interpreter started ahead says of the copy
// it made (if it says anything: the floor does not), and lets the copy go.
void take_news(int sock) {
  if (const std::optional<dos::Successor> s = dos::successor_of(sock, false)) {
    if (s->cue >= 0) close(s->cue);
    if (s->output >= 0) close(s->output);
  }
}

// korvane-cmd's own part when it is started ahead, without korvane: the
// interpreter started as korvane starts it ahead, left 20 ms to be ready,
// then handed its batch's path; from the hand-over to its opening of the batch.
void measure_ahead_alone(const fs::path& interpreter, std::vector<long long>& out) {
  const fs::path root = make_root("ahead");
  fs::create_directories(root / "REQ");
  bench::OpenWatch opens(root / "REQ", IN_OPEN | IN_CLOSE_WRITE);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.emplace_back("KORVANE_STANDBY=3");
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<long long> handed;
  for (int i = 1; i <= kRequests; ++i) {
    const std::string name = request_name(static_cast<std::size_t>(i), "BAT");
    std::ofstream(root / "REQ" / name, std::ios::binary) << "@echo off\r\nREM pickup\r\n";
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) break;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 3);
    posix_spawn_file_actions_addchdir_np(&fa, root.c_str());
    std::string program = interpreter.string();
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(sv[1]);
    if (rc != 0) {
      close(sv[0]);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string line = "C:\\REQ\\" + name + "\n";
    handed.push_back(now_ns());
    (void)!write(sv[0], line.data(), line.size());
    // What it says of the copy it made for a next line, read as korvane
    // reads it; the copy ends with its socket, closed here.
    take_news(sv[0]);
    close(sv[0]);
    waitpid(pid, nullptr, 0);
  }
  // korvane-cmd's copies, made for a next line that never came, are ours to
  // reap (their parent is the one who started the interpreter); each ends
  // with the socket above.
  while (waitpid(-1, nullptr, 0) > 0) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (std::size_t i = 0; i < handed.size(); ++i) {
    const long long opened = bench::first_open_after_write(opens.events(), request_name(i + 1, "BAT"));
    if (opened > handed[i]) out.push_back(opened - handed[i]);
  }
  fs::remove_all(root);
}

}  // namespace

int main() {
  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path bin = self.parent_path().parent_path() / "bin";
  const fs::path interpreter = bin / "korvane-cmd";
  Split idle, busy, alone;
  std::vector<long long> inotifywait;
  measure(bin / "korvane", interpreter, idle, &inotifywait);
  measure(bin / "korvane-busypoll", interpreter, busy, nullptr);
  // The floor: korvane running a program that only opens its batch.
  Split floor;
  const fs::path floor_program = self.parent_path() / "korvane-start-floor";
  if (fs::exists(floor_program)) measure(bin / "korvane", floor_program, floor, nullptr, floor_program.c_str());
  unsetenv("COMSPEC");
  unsetenv("KORVANE_DRIVE_C");
  measure_spawn_alone(interpreter, alone);
  std::vector<long long> ahead_alone, floor_ahead;
  measure_ahead_alone(interpreter, ahead_alone);
  if (fs::exists(floor_program)) measure_ahead_alone(floor_program, floor_ahead);
  std::printf("pickup, rename of a complete request -> its batch opened by korvane-cmd, %d requests:\n", kRequests);
  show("inotifywait -e moved_to, same renames (reference)", inotifywait);
  show("korvane (idle waiting): whole pickup", idle.whole);
  show("  korvane's share: rename -> batch written", idle.share);
  show("  korvane-cmd started ahead: written -> opened", idle.part);
  show("korvane-busypoll (passes without pause): whole", busy.whole);
  show("  korvane-busypoll's share: rename -> written", busy.share);
  show("korvane running korvane-start-floor: whole pickup", floor.whole);
  show("  its share: rename -> batch written", floor.share);
  show("  the floor's spawn and start: written -> opened", floor.part);
  show("  the floor's start: exec -> open of the batch", floor.start);
  show("korvane-cmd spawned alone: spawn -> open of batch", alone.whole);
  show("  its start: exec -> open of its batch", alone.start);
  show("korvane-cmd started ahead alone: hand-over -> open", ahead_alone);
  show("the floor started ahead alone: hand-over -> open", floor_ahead);
  if (!ahead_alone.empty() && !alone.start.empty())
    std::printf("korvane-cmd's start to its batch: %.3f ms started ahead (goal: under 0.3 ms), %.3f ms started cold\n",
                bench::figures(ahead_alone).median_ms, bench::figures(alone.start).median_ms);
  if (!ahead_alone.empty() && !floor_ahead.empty())
    std::printf("  of it beyond the floor started ahead (the wake of a waiting process is the floor's): %.3f ms\n",
                bench::figures(ahead_alone).median_ms - bench::figures(floor_ahead).median_ms);
  if (!idle.whole.empty() && !inotifywait.empty())
    std::printf("korvane's median pickup exceeds inotifywait's by %.3f ms (goal: within 1 ms)\n",
                bench::figures(idle.whole).median_ms - bench::figures(inotifywait).median_ms);
  return 0;
}
