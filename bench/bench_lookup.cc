// bench_lookup: what finding a DOS name's host spelling costs when the exact
// capitals are not there (a destination or a batch that is still to be made).
//
// DOS has one name for every spelling that differs only in case, so a name
// that is missing in capitals may still be there as "Readme.txt". Two ways
// to know, in a folder of N entries, for a name of L ASCII letters:
//   probe     one fstatat (AT_SYMLINK_NOFOLLOW) per other spelling, 2^L - 1,
//             on the held folder: its cost does not depend on N
//   listing   one pass of getdents over the whole folder, comparing names
// Each probe uses a fresh random name, so that the kernel has no entry of it
// cached (a new destination's name is new). Then host::find_name, which
// chooses between the two by its rule (posix/host_fs.cc), on the same
// folders. Figures are microseconds per lookup, the best of 3 runs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/host_fs.h"
#include "platform/names.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 3;

std::mt19937 g_rng(14);

// A name of 8.3 shape with `letters` random capitals and digits elsewhere.
std::string random_name(int letters) {
  std::string n = "00000000.000";
  std::vector<int> slots = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11};
  for (int i = 0; i < 11; ++i) {
    const int k = slots[static_cast<std::size_t>(i)];
    n[static_cast<std::size_t>(k)] = i < letters ? static_cast<char>('A' + g_rng() % 26) : static_cast<char>('0' + g_rng() % 10);
  }
  return n;
}

// fstatat of every other spelling of `name`; the number that exist.
int probe(int dir, const std::string& name) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (name[i] >= 'A' && name[i] <= 'Z') at.push_back(i);
  int found = 0;
  std::string s = name;
  for (unsigned mask = 1; mask < (1u << at.size()); ++mask) {
    for (std::size_t b = 0; b < at.size(); ++b) s[at[b]] = (mask >> b) & 1 ? static_cast<char>(name[at[b]] + 32) : name[at[b]];
    struct stat st {};
    if (::fstatat(dir, s.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) ++found;
  }
  return found;
}

// One pass over the folder comparing each name without regard to case.
int list(int dir, const std::string& name) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  char buf[32768];
  int found = 0;
  for (;;) {
    const ssize_t n = ::getdents64(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
      at += e->d_reclen;
      if (dos::same_ignoring_case(e->d_name, name) && dos::is_dos_name(e->d_name)) ++found;
    }
  }
  ::close(fd);
  return found;
}

template <class F>
double micros_per_lookup(int lookups, F one) {
  double best = 0;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    for (int i = 0; i < lookups; ++i) one();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / lookups;
    best = run == 0 ? us : std::min(best, us);
  }
  return best;
}

}  // namespace

int main() {
  korvane_test::TempDir tmp;
  std::printf("lookup of a name missing in capitals (microseconds per lookup, best of %d):\n", kRuns);
  std::printf("  %8s %8s %7s %10s %10s %12s\n", "entries", "st_size", "letters", "probe", "listing", "find_name");
  for (const int entries : {10, 1000, 10000}) {
    const std::filesystem::path dir = tmp.path() / std::string("D").append(std::to_string(entries));
    std::filesystem::create_directory(dir);
    for (int i = 0; i < entries; ++i) {
      char n[16];
      std::snprintf(n, sizeof n, "F%07d.DAT", i);
      std::ofstream(dir / n) << "x";
    }
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    dos::host::set_drive_folder(3, dir);
    for (const int letters : {4, 8, 11}) {
      const int lookups = letters == 11 ? 20 : 200;
      int sink = 0;
      const double p = micros_per_lookup(lookups, [&] { sink += probe(fd, random_name(letters)); });
      const double l = micros_per_lookup(lookups, [&] { sink += list(fd, random_name(letters)); });
      const double f = micros_per_lookup(lookups, [&] {
        sink += dos::host::find_name(dos::host::Place{3, {}}, random_name(letters)) ? 1 : 0;
      });
      if (sink != 0) std::printf("  (a random name was found: %d)\n", sink);
      std::printf("  %8d %8lld %7d %10.1f %10.1f %12.1f\n", entries, static_cast<long long>(st.st_size), letters, p, l, f);
    }
    ::close(fd);
  }
  return 0;
}
