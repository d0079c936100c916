// What watching costs: one publication of the screen and state (the write an
// instance makes after a screen batch that changed something), one read of
// it (what a viewer does every 50 ms), and one listing of a request folder
// of 10,000 requests (the queue count, at most once a second while busy).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/drives.h"
#include "platform/publication.h"
#include "platform/screen.h"
#include "platform/search.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ns_since(Clock::time_point t0, int n) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / n;
}

int main() {
  unsetenv("RUNTIME_DIRECTORY");
  char templ[] = "/tmp/bench-publish-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const fs::path root = templ;
  const fs::path folder = root / "run" / "cwd-bench";
  dos::Publisher pub;
  std::string why;
  if (!pub.open(folder, {}, &why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  dos::Screen s;
  s.clear();
  const std::string state(400, 's');
  constexpr int kWrites = 20000;
  auto t0 = Clock::now();
  for (int i = 0; i < kWrites; ++i) {
    s.locate(7 + i % 18, 23);
    s.write("C:\\REQ\\LAN00001.REQ  12/24/26   9:05am");
    pub.publish(s, state);
  }
  const double write_ns = ns_since(t0, kWrites);
  constexpr int kReads = 20000;
  t0 = Clock::now();
  for (int i = 0; i < kReads; ++i) dos::read_publication(folder, &why);
  const double read_ns = ns_since(t0, kReads);

  const fs::path req = root / "c" / "REQ";
  fs::create_directories(req);
  for (int i = 0; i < 10000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "LAN%05d.REQ", i);
    std::ofstream(req / name) << "COPY D:\\A D:\\B\r\n";
  }
  dos::Drives::Folders folders{};
  folders[2] = root / "c";
  dos::set_drives(*dos::Drives::make(folders, root / "c"));
  constexpr int kListings = 20;
  t0 = Clock::now();
  std::size_t found = 0;
  for (int i = 0; i < kListings; ++i) found = dos::find_all("C:\\REQ\\LAN?????.REQ").size();
  const double list_ns = ns_since(t0, kListings);
  pub.close_ended(true);
  fs::remove_all(root);

  std::printf("publication of screen and state (8 KiB, pwrite):  %8.2f us each\n", write_ns / 1e3);
  std::printf("read of a publication (a viewer's poll):          %8.2f us each\n", read_ns / 1e3);
  std::printf("queue count, request folder of %zu requests:    %8.2f ms each (at most once a second)\n", found,
              list_ns / 1e6);
  std::printf("idle instance: no publication and no listing at all (tests/e2e/test_watch.cc)\n");
  return 0;
}
