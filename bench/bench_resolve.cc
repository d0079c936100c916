// bench_resolve: what one open costs when the kernel holds it to a drive.
//
// Every file access resolves its path from the drive's folder descriptor
// with openat2(RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS) and checks the kind
// of what it opened with fstat. This prints nanoseconds per open+close of
// A/B/C/FILE, four components deep, in a temporary folder:
//   open()      the full host path, as a plain open does it
//   openat()    the path relative to the folder's descriptor
//   openat2()   the same, held beneath the folder by the kernel
//   + fstat     openat2() and the fstat that tells a file from a FIFO
// Each figure is the best of 5 runs of 200,000 opens (the least disturbed by
// other work on the machine).
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOpens = 200000;
constexpr int kRuns = 5;
constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

int openat2_beneath(int dir, const char* path) {
  open_how how{};
  how.flags = kFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(syscall(SYS_openat2, dir, path, &how, sizeof how));
}

// Nanoseconds per call of `open_one` and the close of what it returned, the
// best of kRuns; a negative figure when an open failed.
template <class F>
double nanos_per_open(F open_one) {
  double best = 0;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    for (int i = 0; i < kOpens; ++i) {
      const int fd = open_one();
      if (fd < 0) return -1;
      close(fd);
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kOpens;
    best = run == 0 ? ns : std::min(best, ns);
  }
  return best;
}

void print(const char* what, double ns) {
  if (ns < 0) std::printf("%-10s failed: %s\n", what, std::strerror(errno));
  else std::printf("%-10s %7.0f ns per open+close\n", what, ns);
}

}  // namespace

int main() {
  korvane_test::TempDir tmp;
  const std::filesystem::path root = tmp.path();
  std::filesystem::create_directories(root / "A" / "B" / "C");
  std::ofstream(root / "A" / "B" / "C" / "FILE") << "data\r\n";
  const std::string full = (root / "A" / "B" / "C" / "FILE").string();
  const char* rel = "A/B/C/FILE";
  const int dir = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    std::perror("open of the temporary folder");
    return 1;
  }
  std::printf("resolving %s (%d opens, best of %d runs)\n", rel, kOpens, kRuns);
  const double plain = nanos_per_open([&] { return open(full.c_str(), kFlags); });
  print("open()", plain);
  const double relative = nanos_per_open([&] { return openat(dir, rel, kFlags); });
  print("openat()", relative);
  if (openat2_beneath(dir, rel) < 0 && errno == ENOSYS) {
    std::printf("openat2()  not offered by this kernel\n");
    close(dir);
    return 0;
  }
  const double beneath = nanos_per_open([&] { return openat2_beneath(dir, rel); });
  print("openat2()", beneath);
  const double checked = nanos_per_open([&] {
    const int fd = openat2_beneath(dir, rel);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      close(fd);
      return -1;
    }
    return fd;
  });
  print("+ fstat", checked);
  if (plain > 0 && beneath > 0)
    std::printf("openat2() costs %+.0f ns (%.2fx) against open() of the full path\n", beneath - plain, beneath / plain);
  close(dir);
  return 0;
}
