// Start-up of korvane-cmd as korvane runs it (spawned with korvane's
// environment, waited for), in one run of alternating rounds, each figure
// median and p95:
//   its start      the exec -> the open of its batch, just before it reads the
//                  batch's first line (goal: under 0.3 ms), beside the same
//                  moment of korvane-start-floor, a program of the same C
//                  library linked as korvane-cmd is that only opens the file:
//                  the floor of any such program's start on this machine, and
//                  what korvane-cmd takes beyond it is its own part;
//   whole runs     spawn -> end, of an empty batch and of a batch of one
//                  COPY >nul:, beside /bin/true;
//   the reference  inotifywait's pickup of a rename in the same folder.
// Each moment is seen by an inotify watch of its own (open_watch.h): an exec
// is an open of the program's file. KORVANE_CMD names the binary (default:
// bin/korvane-cmd beside this benchmark's build folder); BENCH_RUNS the
// number of rounds (default 500); TMPDIR where the folder is made.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "open_watch.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::now_ns;

// The spawn and the end of one run; a negative end when it failed.
struct Run {
  long long spawned = 0;
  long long ended = -1;
};

Run spawn_and_wait(const std::vector<std::string>& args, const fs::path& cwd, int out_fd = -1) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  Run run;
  run.spawned = now_ns();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return run;
  if (out_fd >= 0) return Run{run.spawned, pid};  // a watcher left running; `ended` holds its pid
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) run.ended = now_ns();
  return run;
}

void show(const char* what, std::vector<long long> ns) {
  if (ns.empty()) {
    std::printf("  %-50s no figures\n", what);
    return;
  }
  std::sort(ns.begin(), ns.end());
  const auto ms = [&](std::size_t i) { return static_cast<double>(ns[i]) / 1e6; };
  std::printf("  %-50s median %.3f ms   p95 %.3f ms   (%zu)\n", what, ms(ns.size() / 2), ms(ns.size() * 95 / 100),
              ns.size());
}

// From each run's spawn to the first exec after it, and on to the first open
// of `batch` after that; runs whose moments were not seen are left out.
void starts(const std::vector<Run>& runs, const std::vector<bench::OpenEvent>& execs,
            const std::vector<bench::OpenEvent>& opens, const std::string& batch, std::vector<long long>& start) {
  for (const Run& r : runs) {
    if (r.ended < 0) continue;
    const long long exec = bench::first_between(execs, r.spawned, r.ended);
    long long opened = 0;
    for (const bench::OpenEvent& e : opens)
      if (e.name == batch && e.at > exec && e.at <= r.ended) {
        opened = e.at;
        break;
      }
    if (exec != 0 && opened != 0) start.push_back(opened - exec);
  }
}

std::vector<long long> wholes(const std::vector<Run>& runs) {
  std::vector<long long> out;
  for (const Run& r : runs)
    if (r.ended >= 0) out.push_back(r.ended - r.spawned);
  return out;
}

}  // namespace

int main() {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  std::string cmd;
  if (const char* c = std::getenv("KORVANE_CMD")) cmd = c;
  else cmd = (self.parent_path().parent_path() / "bin" / "korvane-cmd").string();
  cmd = fs::absolute(cmd).string();
  const std::string floor = (self.parent_path() / "korvane-start-floor").string();
  for (const std::string& b : {cmd, floor}) {
    if (!fs::exists(b)) {
      std::fprintf(stderr, "bench_cmd_startup: no %s\n", b.c_str());
      return 1;
    }
  }
  const int runs = std::getenv("BENCH_RUNS") ? std::atoi(std::getenv("BENCH_RUNS")) : 500;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korvane-bench-start.XXXXXX";
  const fs::path dir = mkdtemp(tmpl.data());
  fs::create_directories(dir / "REQ");
  fs::create_directories(dir / "TMP");
  std::ofstream(dir / "REQ" / "EMPTY.BAT") << "";
  std::ofstream(dir / "REQ" / "ONE.BAT") << "@echo off\r\nCOPY C:\\REQ\\A.ZIP C:\\REQ\\B.ZIP >nul:\r\n";
  std::ofstream(dir / "REQ" / "A.ZIP") << "archive";
  // The environment korvane gives the runs it starts.
  setenv("KORVANE_DRIVE_C", dir.c_str(), 1);
  setenv("KORVANE_WRITABLE", "C", 1);
  setenv("KORVANE_PROTECT", "C:\\KORVANE.CFG;C:\\REQ\\LAN?????.REQ;C:\\REQ\\LAN?????.BAT", 1);
  setenv("KORVANE_LINE_BUDGET", "1000000", 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  bench::OpenWatch opens(dir / "REQ");
  bench::OpenWatch cmd_execs(cmd);
  bench::OpenWatch floor_execs(floor);

  // inotifywait on the same folder, its lines read as they come.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 1;
  const Run watcher = spawn_and_wait({"inotifywait", "-m", "-q", "-e", "moved_to", "--format", "%f",
                                      (dir / "REQ").string()}, dir, pipe_fds[1]);
  close(pipe_fds[1]);
  std::vector<long long> seen;
  std::mutex seen_lock;
  std::thread reader([&] {
    FILE* in = fdopen(pipe_fds[0], "r");
    char line[256];
    while (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) {
      const long long t = now_ns();
      if (line[0] != 'R') continue;  // the COPY's own renames onto B.ZIP
      std::lock_guard<std::mutex> g(seen_lock);
      seen.push_back(t);
    }
    if (in != nullptr) std::fclose(in);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::vector<Run> floor_runs, empty_runs, one_runs, true_runs;
  std::vector<long long> renamed;
  for (int i = 0; i < runs; ++i) {
    true_runs.push_back(spawn_and_wait({"/bin/true"}, dir));
    floor_runs.push_back(spawn_and_wait({floor, "/C", "C:\\REQ\\EMPTY.BAT"}, dir));
    empty_runs.push_back(spawn_and_wait({cmd, "/C", "C:\\REQ\\EMPTY.BAT"}, dir));
    one_runs.push_back(spawn_and_wait({cmd, "/C", "C:\\REQ\\ONE.BAT"}, dir));
    if (floor_runs.back().ended < 0 || empty_runs.back().ended < 0 || one_runs.back().ended < 0) {
      std::fprintf(stderr, "bench_cmd_startup: a run of %s failed\n", cmd.c_str());
      break;
    }
    // Once in a while, inotifywait's pickup of a rename into the folder.
    if (i % 5 == 0) {
      char name[32];
      std::snprintf(name, sizeof name, "R%06d.TMP", i);
      std::ofstream(dir / "TMP" / name) << "x";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      renamed.push_back(now_ns());
      fs::rename(dir / "TMP" / name, dir / "REQ" / name);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      fs::remove(dir / "REQ" / name);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(static_cast<pid_t>(watcher.ended), SIGTERM);
  waitpid(static_cast<pid_t>(watcher.ended), nullptr, 0);
  reader.join();

  const std::vector<bench::OpenEvent> opened = opens.events();
  std::vector<long long> floor_start, empty_start, one_start, pickup;
  starts(floor_runs, floor_execs.events(), opened, "EMPTY.BAT", floor_start);
  starts(empty_runs, cmd_execs.events(), opened, "EMPTY.BAT", empty_start);
  starts(one_runs, cmd_execs.events(), opened, "ONE.BAT", one_start);
  for (std::size_t i = 0; i < renamed.size() && i < seen.size(); ++i) pickup.push_back(seen[i] - renamed[i]);

  std::printf("korvane-cmd's start as korvane runs it, %d rounds:\n", runs);
  show("floor: korvane-start-floor, exec -> open", floor_start);
  show("korvane-cmd /C empty batch: exec -> open of batch", empty_start);
  show("korvane-cmd /C one COPY: exec -> open of batch", one_start);
  if (!floor_start.empty() && !empty_start.empty()) {
    std::sort(floor_start.begin(), floor_start.end());
    std::sort(empty_start.begin(), empty_start.end());
    std::printf("  korvane-cmd's own part of its start (median beyond the floor): %.3f ms\n",
                static_cast<double>(empty_start[empty_start.size() / 2] - floor_start[floor_start.size() / 2]) / 1e6);
  }
  std::printf("whole runs, spawn -> end:\n");
  show("/bin/true", wholes(true_runs));
  show("korvane-start-floor", wholes(floor_runs));
  show("korvane-cmd /C empty batch", wholes(empty_runs));
  show("korvane-cmd /C batch of one COPY >nul:", wholes(one_runs));
  std::printf("reference:\n");
  show("inotifywait -e moved_to, rename -> its line", pickup);
  fs::remove_all(dir);
  return 0;
}
