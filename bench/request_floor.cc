// The floor of bench_peer.sh: what carrying out a request of one COPY costs
// at the least on this disk, with no process start, no watch and no reading:
// for each of COUNT requests queued in REQUEST_FOLDER (LAN00001.REQ on), the
// durable copy korvane-cmd makes of SOURCES/Fnnnnn.BIN into DESTS (an unnamed
// file, write, fdatasync, linkat, fsync of the file, fsync of the folder),
// then the request's unlink. Prints the nanoseconds the COUNT requests took.
//   korvane-request-floor REQUEST_FOLDER SOURCES DESTS COUNT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int open_folder(const char* path) { return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// One request: false with errno when a call failed.
bool carry_out(int requests, int sources, int dests, int i) {
  char source[32], request[32];
  std::snprintf(source, sizeof source, "F%05d.BIN", i);
  std::snprintf(request, sizeof request, "LAN%05d.REQ", i);
  const int in = openat(sources, source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  const int out = openat(dests, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  bool ok = out >= 0 && fstat(in, &st) == 0;
  for (off_t left = st.st_size; ok && left > 0;) {
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
    ok = n > 0;
    left -= n;
  }
  ok = ok && fdatasync(out) == 0 && linkat(out, "", dests, source, AT_EMPTY_PATH) == 0 && fsync(out) == 0;
  if (out >= 0) close(out);
  close(in);
  return ok && fsync(dests) == 0 && unlinkat(requests, request, 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: korvane-request-floor REQUEST_FOLDER SOURCES DESTS COUNT\n");
    return 2;
  }
  const int requests = open_folder(argv[1]), sources = open_folder(argv[2]), dests = open_folder(argv[3]);
  const int count = std::atoi(argv[4]);
  if (requests < 0 || sources < 0 || dests < 0) {
    std::perror("korvane-request-floor: a folder");
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 1; i <= count; ++i) {
    if (!carry_out(requests, sources, dests, i)) {
      std::perror("korvane-request-floor: a request");
      return 1;
    }
  }
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
  std::printf("%lld\n", static_cast<long long>(ns.count()));
  return 0;
}
