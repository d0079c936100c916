// bench_search: one poll pass of the request search, over a request folder
// of 10 and of 10,000 files.
//
// "first matches" is the usual pass (the first entry listed is a request);
// "no match" lists the whole folder (only other files are there); find_all
// lists every request; "a pass past all" goes on with find_next after every
// request, as a pass does past requests it cannot carry out.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/drives.h"
#include "platform/search.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double micros_per_call(int n, F f) {
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

void fill(const std::filesystem::path& dir, int count, const char* ext) {
  std::filesystem::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "LAN%05d.%s", i, ext);
    std::ofstream(dir / name) << "COPY  D:\\A.ZIP X:\\A.ZIP\r\n";
  }
}

}  // namespace

int main() {
  korvane_test::TempDir tmp;
  dos::Drives::Folders folders;
  folders['C' - 'A'] = tmp.path();
  dos::set_drives(*dos::Drives::make(folders, tmp.path()));
  for (int count : {10, 10000}) {
    std::string req = std::string("R").append(std::to_string(count));
    std::string other = std::string("O").append(std::to_string(count));
    fill(tmp.path() / req, count, "REQ");
    fill(tmp.path() / other, count, "TXT");
    const std::string pattern = "C:\\" + req + "\\LAN?????.REQ";
    const std::string none = "C:\\" + other + "\\LAN?????.REQ";
    int n = count > 100 ? 200 : 20000;
    dos::Text area(dos::kFindBufferSize, '\0');
    double first = micros_per_call(n, [&] {
      area.assign(dos::kFindBufferSize, '\0');
      dos::find_first(pattern, area);
    });
    double miss = micros_per_call(n, [&] {
      area.assign(dos::kFindBufferSize, '\0');
      dos::find_first(none, area);
    });
    double all = micros_per_call(count > 100 ? 50 : 5000, [&] { (void)dos::find_all(pattern); });
    std::printf("%5d files: find_first, first matches %.1f us; no match %.1f us; find_all %.1f us\n", count, first,
                miss, all);
    // A pass that goes on past every request (all passed over): find_first,
    // then find_next to the end of the folder.
    int seen = 0;
    double pass = micros_per_call(count > 100 ? 3 : 2000, [&] {
      area.assign(dos::kFindBufferSize, '\0');
      dos::find_first(pattern, area);
      seen = 1;
      while (dos::find_next(pattern, area)) ++seen;
    });
    std::printf("%5d files: a pass past all %d requests (first, then next) %.0f us\n", count, seen, pass);
  }
  return 0;
}
