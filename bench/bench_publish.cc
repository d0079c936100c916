// What watching costs: one publication of the screen and state (the write an
// instance makes after a screen batch that changed something), one read of
// the publications of a runtime folder with one and with three instances
// (the folder walked to from "/" and checked, listed, each file copied), one
// pass of a viewer or --status for a FOLDER (every folder an instance there
// may use, looked in), and one listing of a request folder of 10,000 requests
// (the queue count, at most once a second while busy).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "main/watch_command.h"
#include "platform/drives.h"
#include "platform/publication.h"
#include "platform/screen.h"
#include "platform/search.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ns_since(Clock::time_point t0, int n) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / n;
}

// Another instance publishing in `folder` until it is killed; its pid.
pid_t other_instance(const fs::path& folder) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  dos::Publisher pub;
  dos::Screen s;
  if (!pub.open(folder, {}, nullptr)) _exit(1);
  pub.publish(s, "queue: 0\n");
  pause();
  _exit(0);
}

// Nanoseconds per read of every publication of `folder`, with the count read.
double reads_of(const fs::path& folder, std::size_t& count) {
  constexpr int kReads = 20000;
  std::string why;
  const auto t0 = Clock::now();
  for (int i = 0; i < kReads; ++i) count = dos::read_publications(folder, &why).size();
  return ns_since(t0, kReads);
}

int main() {
  unsetenv("RUNTIME_DIRECTORY");
  char templ[] = "/tmp/bench-publish-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const fs::path root = templ;
  const fs::path site = root / "site";
  fs::create_directories(site);
  setenv("XDG_RUNTIME_DIR", (root / "xdg").c_str(), 1);
  fs::create_directories(root / "xdg");
  const fs::path folder = dos::runtime_folder_of_folder(fs::canonical(site));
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
  std::size_t one = 0, three = 0;
  const double read_ns = reads_of(folder, one);
  const pid_t others[] = {other_instance(folder), other_instance(folder)};
  while (dos::read_publications(folder, &why).size() < 3) (void)usleep(1000);
  const double read3_ns = reads_of(folder, three);
  constexpr int kPasses = 5000;
  std::size_t found = 0;
  t0 = Clock::now();
  for (int i = 0; i < kPasses; ++i) {
    found = korvane::live_instances(korvane::find_instance(site.string()), 0).live.size();
  }
  const double pass_ns = ns_since(t0, kPasses);
  for (const pid_t pid : others) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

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
  std::size_t requests = 0;
  for (int i = 0; i < kListings; ++i) requests = dos::find_all("C:\\REQ\\LAN?????.REQ").size();
  const double list_ns = ns_since(t0, kListings);
  pub.close_ended(true);
  fs::remove_all(root);

  std::printf("publication of screen and state (8 KiB, pwrite):  %8.2f us each\n", write_ns / 1e3);
  std::printf("read of a runtime folder with %zu instance:         %8.2f us each\n", one, read_ns / 1e3);
  std::printf("read of a runtime folder with %zu instances:        %8.2f us each\n", three, read3_ns / 1e3);
  std::printf("a viewer's or --status's pass for a FOLDER (%zu live): %8.2f us each (a viewer: every 50 ms)\n", found,
              pass_ns / 1e3);
  std::printf("queue count, request folder of %zu requests:    %8.2f ms each (at most once a second)\n", requests,
              list_ns / 1e6);
  std::printf("idle instance: no publication and no listing at all (tests/e2e/test_watch.cc)\n");
  return 0;
}
