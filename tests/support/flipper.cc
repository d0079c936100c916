// flipper: swaps two names over and over, as a client of a shared folder can.
//
//   flipper [-s SECONDS] FOLDER NAME_A NAME_B
//   flipper [-s SECONDS] PATH_A PATH_B
//
// Each round is one renameat2(RENAME_EXCHANGE), so at every moment each name
// is there and is one of the two entries: a real file or folder and a symbolic
// link leading elsewhere, for a test of what a program does when the entry it
// checked is not the one it then uses. A round that fails (a name missing for
// a moment) is counted and the loop goes on. It prints "ready" once it is
// running and, when ended by SIGTERM or SIGINT or when the SECONDS are up,
// "flips N failed M". Runs until killed when no time is given.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

int usage() {
  fprintf(stderr, "usage: flipper [-s SECONDS] FOLDER NAME_A NAME_B | PATH_A PATH_B\n");
  return 2;
}

double now_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0;
  int at = 1;
  if (at + 1 < argc && strcmp(argv[at], "-s") == 0) {
    seconds = atof(argv[at + 1]);
    at += 2;
  }
  const int names = argc - at;
  if (names != 2 && names != 3) return usage();
  int dir = AT_FDCWD;
  const char* a = argv[at + names - 2];
  const char* b = argv[at + names - 1];
  if (names == 3) {
    dir = open(argv[at], O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
      fprintf(stderr, "flipper: %s: %s\n", argv[at], strerror(errno));
      return 1;
    }
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  setvbuf(stdout, nullptr, _IONBF, 0);
  printf("ready\n");
  const double end = seconds > 0 ? now_seconds() + seconds : 0;
  unsigned long flips = 0, failed = 0;
  while (!g_stop) {
    if (renameat2(dir, a, dir, b, RENAME_EXCHANGE) == 0) ++flips;
    else ++failed;
    // The clock is read once in 4096 rounds, so that nearly all the time goes to swapping.
    if (end > 0 && ((flips + failed) & 4095) == 0 && now_seconds() >= end) break;
  }
  printf("flips %lu failed %lu\n", flips, failed);
  return 0;
}
