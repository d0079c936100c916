// bench_share: the cost of one exclusive-open test on this machine.
//
// Prints microseconds per test for the lease path, for the whole exclusive
// open (open, test, close of a numbered file), for the test a copy makes
// before it replaces a file (does another program write it), and for the
// /proc scan with
// more and more idle processes beside us (the scan reads every process's
// descriptors and mappings, so its cost grows with them).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/drives.h"
#include "platform/files.h"
#include "platform/posix/share.h"
#include "platform/share.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double micros_per_call(int n, F f) {
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

int process_count() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    char c = e.path().filename().string()[0];
    n += c >= '1' && c <= '9';
  }
  return n;
}

}  // namespace

int main() {
  korvane_test::TempDir tmp;
  const std::filesystem::path file = tmp.path() / "DEST.DAT";
  std::ofstream(file) << "destination";
  dos::Drives::Folders folders;
  folders['C' - 'A'] = tmp.path();
  dos::set_drives(*dos::Drives::make(folders, tmp.path()));

  auto probe = [&] {
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (dos::posix::held_by_other(fd, dos::ShareTest::kNoOpeners)) std::abort();
    close(fd);
  };
  auto whole_open = [] {
    dos::open_file("DEST.DAT", 9, dos::OpenKind::kReadExclusive);
    dos::close_file(9);
  };

  // What a copy that replaces the file asks first: does another program write it.
  const int dir = open(tmp.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  auto replace_test = [&] {
    if (dos::posix::written_by_other(dir, "DEST.DAT")) std::abort();
  };

  dos::force_share_means(dos::ShareMeans::kLease);
  std::printf("lease path: one exclusive test (open, lease, unlock, close): %.2f us\n", micros_per_call(20000, probe));
  std::printf("lease path: exclusive open and close of file number 9:        %.2f us\n", micros_per_call(20000, whole_open));
  std::printf("lease path: the writer test before a file is replaced:        %.2f us\n",
              micros_per_call(20000, replace_test));

  dos::force_share_means(dos::ShareMeans::kProcScan);
  std::vector<pid_t> idle;
  for (int extra : {0, 100, 400}) {
    while (static_cast<int>(idle.size()) < extra) {
      pid_t p = fork();
      if (p == 0) {
        pause();
        _exit(0);
      }
      idle.push_back(p);
    }
    int procs = process_count();
    std::printf("/proc scan: one exclusive test with %4d processes:            %.0f us\n", procs,
                micros_per_call(procs > 300 ? 20 : 50, probe));
  }
  std::printf("/proc scan: the writer test before a file is replaced:        %.0f us\n",
              micros_per_call(20, replace_test));
  for (pid_t p : idle) kill(p, SIGKILL);
  for (pid_t p : idle) waitpid(p, nullptr, 0);
  dos::force_share_means(std::nullopt);
  close(dir);
  return 0;
}
