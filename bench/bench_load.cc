// Load: a backlog of requests queued before korvane starts, then writer
// processes dropping requests while it runs. Every request is one COPY of a
// 4 KiB file to a destination of its own. Prints how long the backlog and
// the whole load took, the latency of the writers' requests (from their
// rename into the request folder to their deletion), each one's wait set
// against the backlog ahead of it (the time korvane spent carrying out the
// requests that were waiting at its arrival; the goal: no request waits
// longer than that plus 2 s, which oldest-first taking gives), how often each
// destination was written (every request exactly once, counted from the
// names that inotify sees appear in the destination folder: a new file
// linked into place, or a rename onto an earlier one), and korvane's
// resident memory over the run.
//
// Scale from the environment (make soak sets the full figures):
//   KORVANE_LOAD_QUEUED   requests queued at start        (default 1000)
//   KORVANE_LOAD_WRITERS  writer processes                (default 10)
//   KORVANE_LOAD_SECONDS  how long the writers write      (default 10)
//   KORVANE_LOAD_RATE     requests per second per writer  (default 1)
//   KORVANE_LOAD_BIN      folder of korvane and korvane-cmd (default: ../bin
//                         beside this program)
// Exits 1 when a request was lost, carried out twice, or korvane ended.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace {

using bench::env_int;
using bench::read_file;
using bench::write_file;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Five characters of a request name: the number in base 36.
std::string code_of(int n) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s(5, '0');
  for (int i = 4; i >= 0; --i, n /= 36) s[static_cast<std::size_t>(i)] = kDigits[n % 36];
  return s;
}

std::string request_text(const std::string& code) {
  return "COPY D:\\FILES\\SRC.DAT C:\\OUT\\" + code + ".DAT\r\n";
}

long resident_kb(pid_t pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::stol(status.substr(at + 6));
}

bool alive(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// What inotify tells of the request and destination folders, per request code.
struct Tally {
  std::mutex mutex;
  std::unordered_map<std::string, double> dropped;  // seconds since start
  std::unordered_map<std::string, double> deleted;
  std::unordered_map<std::string, int> written;
  bool overflow = false;
};

void watch_folders(const fs::path& req, const fs::path& out, Clock::time_point start, Tally& tally,
                   std::atomic<bool>& done) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  const int wreq = inotify_add_watch(fd, req.c_str(), IN_MOVED_TO | IN_DELETE);
  inotify_add_watch(fd, out.c_str(), IN_MOVED_TO | IN_CREATE);
  alignas(inotify_event) static char buf[1 << 16];
  while (!done) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    const double t = seconds_since(start);
    std::lock_guard<std::mutex> lock(tally.mutex);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) tally.overflow = true;
      if (e->len == 0) continue;
      const std::string name(e->name);
      if (e->wd == wreq && name.size() == 12 && name.compare(8, 4, ".REQ") == 0) {
        const std::string code = name.substr(3, 5);
        if (e->mask & IN_MOVED_TO) tally.dropped[code] = t;
        if (e->mask & IN_DELETE) tally.deleted[code] = t;
      } else if (e->wd != wreq && name.size() == 9 && name.compare(5, 4, ".DAT") == 0) {
        ++tally.written[name.substr(0, 5)];
      }
    }
  }
  close(fd);
}

// One writer: `rate` requests a second, written aside and renamed into place,
// from the moment `gate` is closed by the parent.
[[noreturn]] void writer(int index, int rate, int seconds, const fs::path& aside, const fs::path& req, int gate) {
  char byte;
  while (read(gate, &byte, 1) > 0) {
  }
  const auto start = Clock::now();
  const auto step = std::chrono::microseconds(1000000 / std::max(rate, 1));
  int n = 0;
  for (auto next = start; next < start + std::chrono::seconds(seconds); next += step, ++n) {
    std::this_thread::sleep_until(next);
    const std::string code = code_of(1000000 + index * 40000 + n);
    const std::string name = "LAN" + code + ".REQ";
    write_file(aside / name, request_text(code));
    fs::rename(aside / name, req / name);
  }
  std::_Exit(0);
}

// Ctrl-C or SIGTERM ends the run early, korvane and the folders cleaned up.
volatile sig_atomic_t g_stop = 0;
void on_stop(int) { g_stop = 1; }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// One request: when it arrived (-1 for those queued at start) and when it
// was gone.
struct Arrival {
  double dropped = -1;
  double deleted = 0;
};

// Each writer's request's wait set against its backlog: the requests that
// were waiting at its arrival, and the time korvane spent carrying them out
// (the sum of their own times, each from the end of the request before it,
// or its own arrival, to its deletion; korvane takes one at a time). Oldest
// first, a request waits that long plus its own time; a request passed by
// later ones waits longer. Gives each writer's request's backlog time and
// its wait beyond it.
void against_backlog(std::vector<Arrival> all, std::vector<double>& backlog, std::vector<double>& beyond) {
  std::sort(all.begin(), all.end(), [](const Arrival& a, const Arrival& b) { return a.deleted < b.deleted; });
  std::vector<double> own(all.size());
  double before = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    own[i] = all[i].deleted - std::max(before, all[i].dropped);
    before = all[i].deleted;
  }
  // Time spent on requests deleted before t, and on requests arrived before t.
  std::vector<double> deleted_at, done_sum{0};
  for (std::size_t i = 0; i < all.size(); ++i) {
    deleted_at.push_back(all[i].deleted);
    done_sum.push_back(done_sum.back() + own[i]);
  }
  std::vector<std::size_t> by_arrival(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) by_arrival[i] = i;
  std::sort(by_arrival.begin(), by_arrival.end(), [&](std::size_t a, std::size_t b) { return all[a].dropped < all[b].dropped; });
  std::vector<double> dropped_at, arrived_sum{0};
  for (std::size_t i : by_arrival) {
    dropped_at.push_back(all[i].dropped);
    arrived_sum.push_back(arrived_sum.back() + own[i]);
  }
  auto sum_before = [](const std::vector<double>& at, const std::vector<double>& sums, double t) {
    return sums[static_cast<std::size_t>(std::lower_bound(at.begin(), at.end(), t) - at.begin())];
  };
  for (const Arrival& a : all) {
    if (a.dropped < 0) continue;
    const double ahead = sum_before(dropped_at, arrived_sum, a.dropped) - sum_before(deleted_at, done_sum, a.dropped);
    backlog.push_back(ahead);
    beyond.push_back(a.deleted - a.dropped - ahead);
  }
}

void print_spread(const char* label, const std::vector<double>& v) {
  std::printf("  %-44s %10.3f s p50  %.3f s p99  %.3f s max\n", label, percentile(v, 0.5), percentile(v, 0.99),
              percentile(v, 1.0));
}

}  // namespace

int main() {
  const int queued = env_int("KORVANE_LOAD_QUEUED", 1000);
  const int writers = env_int("KORVANE_LOAD_WRITERS", 10);
  const int seconds = env_int("KORVANE_LOAD_SECONDS", 10);
  const int rate = env_int("KORVANE_LOAD_RATE", 1);
  const char* bin_env = std::getenv("KORVANE_LOAD_BIN");
  const fs::path bin = bin_env && *bin_env ? fs::path(bin_env)
                                           : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";

  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-load-XXXXXX";
  if (!mkdtemp(tmpl.data())) return 2;
  const fs::path root = tmpl;
  const fs::path c = root / "c", d = root / "d";
  fs::create_directories(c / "REQ");
  fs::create_directories(c / "OUT");
  fs::create_directories(c / "TMP");
  fs::create_directories(d / "FILES");
  write_file(c / "KORVANE.CFG", "REQUEST-DIR C:\\REQ\r\nVALID-DRIVES D\r\nLOGFILE C:\\KORVANE.LOG\r\n");
  write_file(d / "FILES" / "SRC.DAT", std::string(4096, 'k'));
  std::vector<std::string> codes;
  for (int i = 0; i < queued; ++i) {
    codes.push_back(code_of(i));
    write_file(c / "REQ" / ("LAN" + codes.back() + ".REQ"), request_text(codes.back()));
  }
  std::printf("load: %d requests queued, then %d writers x %d requests/s for %d s\n", queued, writers, rate, seconds);
  std::fflush(stdout);

  // The writers are made before any thread runs, and wait at the gate.
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) return 2;
  std::vector<pid_t> writer_pids;
  for (int w = 0; w < writers; ++w) {
    const pid_t p = fork();
    if (p == 0) {
      close(gate[1]);
  signal(SIGINT, on_stop);
  signal(SIGTERM, on_stop);
      writer(w, rate, seconds, c / "TMP", c / "REQ", gate[0]);
    }
    writer_pids.push_back(p);
  }
  close(gate[0]);

  Tally tally;
  std::atomic<bool> done{false};
  const auto start = Clock::now();
  std::thread watcher(watch_folders, c / "REQ", c / "OUT", start, std::ref(tally), std::ref(done));
  std::this_thread::sleep_for(100ms);  // the watches are in place

  // korvane as a service: no keyboard, output to /dev/null.
  setenv("KORVANE_DRIVE_D", d.c_str(), 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, c.c_str());
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  pid_t korvane = 0;
  const std::string korvane_bin = (bin / "korvane").string();
  char* argv[] = {const_cast<char*>("korvane"), nullptr};
  if (posix_spawn(&korvane, korvane_bin.c_str(), &actions, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", korvane_bin.c_str());
    return 2;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(gate[1]);

  // Samples once a second until the writers are done and every request is gone.
  std::vector<std::pair<double, long>> rss;
  double backlog_done = -1;
  bool ended = false;
  const double limit = seconds + 600.0;
  for (;;) {
    std::this_thread::sleep_for(1s);
    if (!alive(korvane)) {
      ended = true;
      break;
    }
    rss.push_back({seconds_since(start), resident_kb(korvane)});
    int backlog_left = 0;
    {
      std::lock_guard<std::mutex> lock(tally.mutex);
      for (const std::string& code : codes) backlog_left += tally.deleted.count(code) ? 0 : 1;
    }
    if (backlog_left == 0 && backlog_done < 0) backlog_done = seconds_since(start);
    bool writing = false;
    for (pid_t p : writer_pids) writing = writing || waitpid(p, nullptr, WNOHANG) == 0;
    bool empty = true;
    for (const auto& e : fs::directory_iterator(c / "REQ")) empty = empty && e.path().extension() != ".REQ";
    if (!writing && empty && backlog_left == 0) break;
    if (seconds_since(start) > limit || g_stop) break;
  }
  const double total = seconds_since(start);
  std::this_thread::sleep_for(200ms);
  done = true;
  watcher.join();
  kill(korvane, SIGTERM);
  waitpid(korvane, nullptr, 0);
  for (pid_t p : writer_pids) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }

  // Every request: deleted, its destination written exactly once.
  std::vector<double> latency;
  std::vector<Arrival> arrivals;
  int lost = 0, twice = 0, requests = 0;
  for (const auto& [code, t] : tally.dropped) codes.push_back(code);
  for (const std::string& code : codes) {
    ++requests;
    const int n = tally.written.count(code) ? tally.written[code] : 0;
    const bool gone = tally.deleted.count(code) == 1;
    std::error_code ec;
    if (n == 0 || !gone || fs::file_size(c / "OUT" / (code + ".DAT"), ec) != 4096) ++lost;
    if (n > 1) ++twice;
    if (gone && tally.dropped.count(code)) {
      latency.push_back(tally.deleted[code] - tally.dropped[code]);
      arrivals.push_back({tally.dropped[code], tally.deleted[code]});
    } else if (gone) {
      arrivals.push_back({-1, tally.deleted[code]});
    }
  }
  std::vector<double> backlog, beyond;
  against_backlog(arrivals, backlog, beyond);
  const long over_goal = std::count_if(beyond.begin(), beyond.end(), [](double w) { return w > 2.0; });
  const std::string log = read_file(c / "KORVANE.LOG");
  long logged = 0;
  for (std::size_t at = log.find(".REQ  "); at != std::string::npos; at = log.find(".REQ  ", at + 1)) ++logged;

  const long rss_first = rss.empty() ? 0 : rss.front().second;
  const long rss_last = rss.empty() ? 0 : rss.back().second;
  long rss_max = 0;
  for (const auto& s : rss) rss_max = std::max(rss_max, s.second);
  std::printf("  %-44s %10d\n", "requests", requests);
  std::printf("  %-44s %10.1f s  (%.0f requests/s)\n", "backlog carried out after", backlog_done,
              backlog_done > 0 ? queued / backlog_done : 0.0);
  std::printf("  %-44s %10.1f s  (%.0f requests/s)\n", "all carried out after", total, requests / total);
  std::printf("  %-44s %10.3f s\n", "writers' requests: latency median", percentile(latency, 0.5));
  std::printf("  %-44s %10.3f s\n", "writers' requests: latency p99", percentile(latency, 0.99));
  std::printf("  %-44s %10.3f s\n", "writers' requests: latency max", percentile(latency, 1.0));
  print_spread("wait", latency);
  print_spread("  korvane's time on the backlog at its arrival", backlog);
  print_spread("  wait beyond that backlog", beyond);
  std::printf("  %-44s %10ld of %zu\n", "waits beyond their backlog by more than 2 s", over_goal, beyond.size());
  std::printf("  %-44s %10d\n", "lost (not carried out or not deleted)", lost);
  std::printf("  %-44s %10d\n", "carried out more than once", twice);
  std::printf("  %-44s %10ld\n", "request lines in the log", logged);
  std::printf("  %-44s %10s\n", "korvane ended during the run", ended ? "yes" : "no");
  std::printf("  %-44s %10ld kB first, %ld kB max, %ld kB last\n", "resident memory", rss_first, rss_max, rss_last);
  for (std::size_t i = 0; i < rss.size(); i += std::max<std::size_t>(1, rss.size() / 8))
    std::printf("    at %6.0f s  %8ld kB\n", rss[i].first, rss[i].second);
  if (tally.overflow) std::printf("  inotify queue overflowed: the counts above are incomplete\n");
  std::error_code ec;
  fs::remove_all(root, ec);
  return lost == 0 && twice == 0 && !ended && !tally.overflow ? 0 : 1;
}
