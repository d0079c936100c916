// What holding the drive roots against a hostile share costs:
//   the root check   korvane's question at each poll pass, for each mapped
//                    drive, whether the folder under the root's canonical path
//                    is still the one held (recheck_roots: an openat2 without
//                    links and a status call per drive), for 1, 4 and 26
//                    mapped drives;
//   a change judged  a folder made and removed again in C:\A\B\C by a run's
//                    rules (korvane's own folders protected, a CD-ROM drive
//                    nested in C:, so that the folders above the change are
//                    walked), against the same pair run by hand (no rules).
// Median of 15 rounds each. TMPDIR names where the folders are made (default /tmp).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/host_fs.h"
#include "platform/policy.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 15;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Nanoseconds per call of `f`, median of kRounds rounds of `calls` calls.
template <class F>
double per_call(int calls, F f) {
  std::vector<double> rounds;
  for (int r = 0; r < kRounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) f();
    rounds.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls);
  }
  return median(rounds);
}

fs::path make_top() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-bench-roots.XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) ? fs::path(buf.data()) : fs::path();
}

// Drives C: and the next `count - 1` letters, each a folder four levels deep.
dos::Drives map_drives(const fs::path& top, int count) {
  dos::Drives::Folders f;
  for (int i = 0; i < count; ++i) {
    const fs::path dir = top / "srv" / "share" / ("drive" + std::to_string(i));
    fs::create_directories(dir);
    f[static_cast<std::size_t>(i == 0 ? 2 : i < 3 ? i - 1 : i)] = dir;
  }
  return *dos::Drives::make(f, f[2]);
}

void root_check(const fs::path& top) {
  for (const int count : {1, 4, 26}) {
    dos::set_drives(map_drives(top / ("roots" + std::to_string(count)), count));
    const double ns = per_call(20000, [] { (void)dos::host::recheck_roots(); });
    std::printf("  %2d mapped drive(s): %8.0f ns per pass (%.0f ns per drive)\n", count, ns, ns / count);
  }
}

// A folder made and removed in C:\A\B\C; `rules`: as a run of korvane's.
double change_pair(const fs::path& top, bool rules) {
  const fs::path c = top / (rules ? "ruled" : "by-hand");
  fs::create_directories(c / "A" / "B" / "C");
  fs::create_directories(c / "REQ");
  fs::create_directories(c / "CDROM");
  dos::Drives::Folders f;
  f['C' - 'A'] = c;
  f['D' - 'A'] = c / "CDROM";
  dos::set_drives(*dos::Drives::make(f, c));
  if (rules) {
    setenv("KORVANE_WRITABLE", "C", 1);
    setenv("KORVANE_PROTECT", "C:\\KORVANE.CFG;C:\\KORVANE.LOG;C:\\REQ\\LAN?????.REQ;C:\\REQ\\LAN?????.BAT", 1);
  } else {
    unsetenv("KORVANE_WRITABLE");
    unsetenv("KORVANE_PROTECT");
  }
  dos::load_write_policy();
  const dos::host::Place where = dos::drives().resolve("C:\\A\\B\\C\\NEW").place;
  const double ns = per_call(5000, [&] {
    dos::host::make_folder(where);
    dos::host::remove_folder(where);
  });
  dos::clear_write_policy();
  return ns;
}

}  // namespace

int main() {
  const fs::path top = make_top();
  if (top.empty()) return 1;
  std::printf("the root check of a poll pass (recheck_roots), median of %d rounds:\n", kRounds);
  root_check(top);
  const double by_hand = change_pair(top, false);
  const double ruled = change_pair(top, true);
  std::printf("a change judged (MD and RD of C:\\A\\B\\C\\NEW), median of %d rounds:\n", kRounds);
  std::printf("  run by hand, no rules:           %8.0f ns per pair\n", by_hand);
  std::printf("  korvane's rules, D: in C:\\CDROM: %8.0f ns per pair (%+.0f ns for the two judgements)\n", ruled,
              ruled - by_hand);
  std::error_code ec;
  fs::remove_all(top, ec);
  return 0;
}
