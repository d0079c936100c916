// Instances: one, two and four korvane serving one request folder, each case
// on the same number of queued requests (4,000 by default), each request a
// one-byte join onto a counter of its own and a copy of a 4 KiB file:
//   COPY C:\CNT\Cn.DAT+D:\FILES\ONE.DAT C:\CNT\Cn.DAT /B
//   COPY D:\FILES\SRC.DAT C:\OUT\Fn.DAT
// The cases run in the same run from the same set-up: every case's folders
// are made before the first case runs (nothing is deleted until the end: on
// ext4 without a journal a file made soon after a mass deletion costs more),
// and the disk is synced before each case's requests are moved in. The
// instances of every case are pinned to the same processors
// (KORVANE_BENCH_CPUS, default 4), with their interpreters.
// A case is timed from the first request moved into the request folder to
// the deletion of the last (inotify). Printed: seconds, requests per second,
// milliseconds per request, the speed-up against one instance, the processor
// time the instances and their interpreters spent per request (their start
// included), and whether
// each request was carried out exactly once (one byte on its counter, its
// copy whole, nothing left in the request folder); exits 1 when one was not.
//   KORVANE_BENCH_REQUESTS  queued requests per case (default 4000)
//   KORVANE_BENCH_FOLDERS   folders the counters and the copies are spread
//                           over (default 1: all in C:\CNT and C:\OUT; with
//                           more, C:\CNT\Gk and C:\OUT\Gk)
//   KORVANE_BENCH_ROUNDS    times each case is run (default 1)
//   KORVANE_BENCH_CPUS      processors the instances run on (default 4)
//   KORVANE_BENCH_BIN       folder of korvane and korvane-cmd (default: ../bin
//                           beside this program)
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace {

using bench::env_int;
using bench::read_file;
using bench::request_name;
using bench::write_file;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One case's set-up folder: C: with KORVANE.CFG, REQ, CNT (the counters),
// OUT and TMP (the requests, written before the case and moved into REQ).
struct Site {
  fs::path c;
  int instances = 0;
  int folders = 1;
  // Where request n's counter and copy are, below CNT and OUT: "" or "Gk\".
  std::string group(int n) const { return folders > 1 ? std::string("G").append(std::to_string(n % folders)).append("\\") : ""; }
  fs::path counter(int n) const { return s_path("CNT", n, "C"); }
  fs::path copy(int n) const { return s_path("OUT", n, "F"); }

 private:
  fs::path s_path(const char* top, int n, const char* letter) const {
    fs::path p = c / top;
    if (folders > 1) p /= std::string("G").append(std::to_string(n % folders));
    return p / std::string(letter).append(std::to_string(n)).append(".DAT");
  }
};

Site make_site(const fs::path& root, int instances, int requests, int folders) {
  Site s{root, instances, folders};
  for (const char* sub : {"REQ", "CNT", "OUT", "TMP"}) fs::create_directories(s.c / sub);
  for (int n = 0; folders > 1 && n < folders; ++n) {
    fs::create_directories(s.counter(n).parent_path());
    fs::create_directories(s.copy(n).parent_path());
  }
  write_file(s.c / "KORVANE.CFG", "REQUEST-DIR C:\\REQ\r\nVALID-DRIVES D\r\n");
  for (int n = 1; n <= requests; ++n) {
    const std::string counter = "C:\\CNT\\" + s.group(n) + "C" + std::to_string(n) + ".DAT";
    write_file(s.counter(n), "");
    write_file(s.c / "TMP" / request_name(n), "COPY " + counter + "+D:\\FILES\\ONE.DAT " + counter +
                                                  " /B\r\nCOPY D:\\FILES\\SRC.DAT C:\\OUT\\" + s.group(n) + "F" +
                                                  std::to_string(n) + ".DAT\r\n");
  }
  return s;
}

// The first `count` processors we may run on.
cpu_set_t processors(int count, int* got) {
  cpu_set_t allowed, chosen;
  CPU_ZERO(&chosen);
  *got = 0;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return chosen;
  for (int cpu = 0; cpu < CPU_SETSIZE && *got < count; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      ++*got;
    }
  return chosen;
}

pid_t start_korvane(const fs::path& bin, const fs::path& cwd, const fs::path& d, const cpu_set_t& cpus) {
  const std::string drive = "KORVANE_DRIVE_D=" + d.string();
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KORVANE_DRIVE_", 14) != 0 && std::strncmp(*e, "COMSPEC=", 8) != 0) envp.push_back(*e);
  envp.push_back(const_cast<char*>(drive.c_str()));
  envp.push_back(nullptr);
  const std::string program = (bin / "korvane").string();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  (void)sched_setaffinity(0, sizeof cpus, &cpus);
  const int null_fd = open("/dev/null", O_RDWR);
  dup2(null_fd, 0);
  dup2(null_fd, 1);
  dup2(null_fd, 2);
  if (chdir(cwd.c_str()) != 0) _exit(126);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  execve(argv[0], argv, envp.data());
  _exit(127);
}

// Waits until `count` requests have been deleted from the folder watched
// by `fd`; false when nothing happens for a minute.
bool await_deletions(int fd, int count) {
  alignas(inotify_event) static char buf[1 << 16];
  int seen = 0;
  while (seen < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return false;
    const ssize_t n = read(fd, buf, sizeof buf);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      const std::string name = e->len ? e->name : "";
      if (name.size() > 4 && name.substr(name.size() - 4) == ".REQ") ++seen;
    }
  }
  return true;
}

struct Result {
  double seconds = 0;
  double cpu_seconds = 0;  // of the instances and their interpreters
  bool exactly_once = false;
  std::string fault;
};

// Every request once: one byte on each counter, each copy whole, nothing left.
std::string check(const Site& s, const std::string& source, int requests) {
  int twice = 0, never = 0, bad_copies = 0;
  for (int n = 1; n <= requests; ++n) {
    const std::string counted = read_file(s.counter(n));
    if (counted.empty()) ++never;
    else if (counted != "x") ++twice;
    if (read_file(s.copy(n)) != source) ++bad_copies;
  }
  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(s.c / "REQ")) {
    (void)e;
    ++left;
  }
  if (twice + never + bad_copies == 0 && left == 0) return {};
  return std::to_string(twice) + " carried out more than once, " + std::to_string(never) + " never, " +
         std::to_string(bad_copies) + " copies missing or damaged, " + std::to_string(left) + " files left";
}

// Processor time of the children reaped so far and theirs, in seconds.
double children_cpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Result run_case(const Site& s, const fs::path& bin, const fs::path& d, const std::string& source, int requests,
                const cpu_set_t& cpus) {
  const double cpu_before = children_cpu();
  std::vector<pid_t> pids;
  for (int i = 0; i < s.instances; ++i) pids.push_back(start_korvane(bin, s.c, d, cpus));
  std::this_thread::sleep_for(1s);  // each has started and holds its interpreter in reserve
  const int watch = inotify_init1(IN_CLOEXEC);
  inotify_add_watch(watch, (s.c / "REQ").c_str(), IN_DELETE);
  sync();  // the set-up's files written back first: they weigh on no case
  const auto t0 = Clock::now();
  for (int n = 1; n <= requests; ++n) fs::rename(s.c / "TMP" / request_name(n), s.c / "REQ" / request_name(n));
  const bool ended = await_deletions(watch, requests);
  Result r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  close(watch);
  for (pid_t p : pids) kill(p, SIGTERM);
  for (pid_t p : pids) waitpid(p, nullptr, 0);
  r.cpu_seconds = children_cpu() - cpu_before;
  r.fault = ended ? check(s, source, requests) : "the requests were not all carried out";
  r.exactly_once = r.fault.empty();
  return r;
}

}  // namespace

int main() {
  const int requests = env_int("KORVANE_BENCH_REQUESTS", 4000);
  const int rounds = env_int("KORVANE_BENCH_ROUNDS", 1);
  const int folders = std::max(1, env_int("KORVANE_BENCH_FOLDERS", 1));
  int cpu_count = 0;
  const cpu_set_t cpus = processors(env_int("KORVANE_BENCH_CPUS", 4), &cpu_count);
  const char* bin_env = std::getenv("KORVANE_BENCH_BIN");
  const fs::path bin = bin_env && *bin_env ? fs::path(bin_env)
                                           : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-instances.XXXXXX";
  if (!mkdtemp(templ.data())) return 1;
  const fs::path root = templ;
  const fs::path d = root / "d";
  fs::create_directories(d / "FILES");
  std::string source(4096, '\0');
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>((i * 131 + 7) & 0xff);
  write_file(d / "FILES" / "SRC.DAT", source);
  write_file(d / "FILES" / "ONE.DAT", "x");

  const int counts[] = {1, 2, 4};
  std::vector<Site> sites;
  for (int round = 0; round < rounds; ++round)
    for (int k : counts)
      sites.push_back(make_site(root / std::string("r").append(std::to_string(round)).append("k").append(std::to_string(k)), k, requests, folders));

  const std::string where = folders == 1 ? "counters and copies in one folder each"
                                          : "counters and copies spread over " + std::to_string(folders) + " folders";
  std::printf("%d queued requests per case (a one-byte join onto a counter of its own and a 4 KiB copy; %s), "
              "instances on %d processors\n",
              requests, where.c_str(), cpu_count);
  std::printf("%-10s %9s %11s %12s %9s %13s  %s\n", "instances", "seconds", "requests/s", "ms/request", "speed-up",
              "cpu ms/req", "exactly once");
  bool all_once = true;
  std::map<int, double> one_instance;  // seconds of one instance, per round
  for (std::size_t i = 0; i < sites.size(); ++i) {
    const int round = static_cast<int>(i / std::size(counts));
    const Result r = run_case(sites[i], bin, d, source, requests, cpus);
    if (sites[i].instances == 1) one_instance[round] = r.seconds;
    const double speed_up = one_instance.count(round) ? one_instance[round] / r.seconds : 0;
    std::printf("%-10d %9.2f %11.0f %12.3f %9.2f %13.3f  %s\n", sites[i].instances, r.seconds, requests / r.seconds,
                r.seconds * 1000 / requests, speed_up, r.cpu_seconds * 1000 / requests,
                r.exactly_once ? "yes" : ("NO: " + r.fault).c_str());
    std::fflush(stdout);
    all_once = all_once && r.exactly_once;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return all_once ? 0 : 1;
}
