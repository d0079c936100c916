// Stop: the time from SIGTERM to korvane's end, with korvane as a service
// (no keyboard), in two cases, each KORVANE_STOP_ROUNDS times (default 10):
//   in a long request  a request of 10,000 joins (COPY C:\OUT\C.TXT+
//                      D:\ONE.TXT C:\OUT\C.TXT), SIGTERM once 100 are made;
//   in a wait          a request whose destination another process holds
//                      open, SIGTERM once its batch has run and gone.
// Prints the median and the largest time of each case, and, for the long
// request, how many joins were made before the stop and how many after it
// (at most the one in hand). A korvane that has not ended 30 s after its
// SIGTERM is counted as 30 s and killed.
//   KORVANE_STOP_BIN  folder of korvane and korvane-cmd (default: ../bin
//                     beside this program)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kJoins = 10000;
constexpr int kJoinsBeforeStop = 100;
constexpr auto kLongest = 30s;

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::uintmax_t size_of(const fs::path& p) {
  std::error_code ec;
  const std::uintmax_t n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// A set-up of its own: C: (KORVANE.CFG, REQ, OUT) and D: (ONE.TXT).
struct Setup {
  Setup() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-stop-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::exit(2);
    root = tmpl;
    fs::create_directories(root / "c" / "REQ");
    fs::create_directories(root / "c" / "OUT");
    fs::create_directories(root / "d");
    write_file(root / "c" / "KORVANE.CFG", "REQUEST-DIR C:\\REQ\r\nVALID-DRIVES D\r\n");
    write_file(root / "d" / "ONE.TXT", "x");
    write_file(out() / "C.TXT", "");
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path out() const { return root / "c" / "OUT"; }
  fs::path req() const { return root / "c" / "REQ"; }
  void drop(const std::string& text) const {
    write_file(root / "LAN00001.TMP", text);
    fs::rename(root / "LAN00001.TMP", req() / "LAN00001.REQ");
  }
  fs::path root;
};

pid_t spawn(const std::string& program, const std::vector<std::string>& args, const fs::path& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// SIGTERM to korvane, and the time until it has ended (kLongest at most).
double stop_time(pid_t korvane) {
  const auto t0 = Clock::now();
  kill(korvane, SIGTERM);
  int status;
  while (waitpid(korvane, &status, WNOHANG) == 0) {
    if (Clock::now() - t0 > kLongest) {
      kill(korvane, SIGKILL);
      waitpid(korvane, &status, 0);
      return std::chrono::duration<double>(kLongest).count();
    }
    std::this_thread::sleep_for(100us);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Figures {
  std::vector<double> seconds;
  std::vector<long> joins_after;
};

void print(const char* name, Figures f) {
  std::sort(f.seconds.begin(), f.seconds.end());
  std::printf("%-16s SIGTERM to end: median %8.1f ms, largest %8.1f ms (%zu rounds)\n", name,
              f.seconds[f.seconds.size() / 2] * 1e3, f.seconds.back() * 1e3, f.seconds.size());
  if (f.joins_after.empty()) return;
  std::printf("%-16s joins made after the SIGTERM: at most %ld\n", "",
              *std::max_element(f.joins_after.begin(), f.joins_after.end()));
}

}  // namespace

int main() {
  const char* bin_env = std::getenv("KORVANE_STOP_BIN");
  const fs::path bin = bin_env && *bin_env ? fs::path(bin_env)
                                           : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
  const char* rounds_env = std::getenv("KORVANE_STOP_ROUNDS");
  const int rounds = rounds_env && *rounds_env ? std::atoi(rounds_env) : 10;
  std::string joins;
  for (int i = 0; i < kJoins; ++i) joins += "COPY C:\\OUT\\C.TXT+D:\\ONE.TXT C:\\OUT\\C.TXT\r\n";

  Figures long_request, wait;
  for (int r = 0; r < rounds; ++r) {
    Setup s;
    setenv("KORVANE_DRIVE_D", (s.root / "d").c_str(), 1);
    const pid_t korvane = spawn((bin / "korvane").string(), {"korvane"}, s.root / "c");
    s.drop(joins);
    if (korvane < 0 || !wait_for([&] { return size_of(s.out() / "C.TXT") > kJoinsBeforeStop; }, 60s)) return 2;
    const auto before = static_cast<long>(size_of(s.out() / "C.TXT"));
    long_request.seconds.push_back(stop_time(korvane));
    long_request.joins_after.push_back(static_cast<long>(size_of(s.out() / "C.TXT")) - before);
  }
  for (int r = 0; r < rounds; ++r) {
    Setup s;
    setenv("KORVANE_DRIVE_D", (s.root / "d").c_str(), 1);
    write_file(s.out() / "HELD.TXT", "held");
    const pid_t holder = spawn("/bin/sh", {"sh", "-c", "exec 3<HELD.TXT; exec sleep 600"}, s.out());
    const fs::path held = "/proc/" + std::to_string(holder) + "/fd/3";
    if (holder < 0 || !wait_for([&] { return fs::exists(held); }, 10s)) return 2;
    const pid_t korvane = spawn((bin / "korvane").string(), {"korvane"}, s.root / "c");
    // The first line marks the run; the second names the held file (an ECHO
    // into nul writes nothing).
    s.drop("COPY D:\\ONE.TXT C:\\OUT\\MARK.TXT\r\nECHO D:\\ONE.TXT C:\\OUT\\HELD.TXT\r\n");
    const auto in_the_wait = [&] { return fs::exists(s.out() / "MARK.TXT") && !fs::exists(s.req() / "LAN00001.BAT"); };
    if (korvane < 0 || !wait_for(in_the_wait, 60s)) return 2;
    wait.seconds.push_back(stop_time(korvane));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
  }
  print("in a long request", long_request);
  print("in a wait", wait);
  return 0;
}
