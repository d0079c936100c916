// fdlist: an interpreter stand-in that reports what it was given.
//
// Prints "fd:<n>:<target>" for each of its open descriptors, "ign:<n>" for
// each signal it starts with ignored, "blk:<n>" for each it starts with
// blocked, "cwd:<folder>", "arg:<text>" for each argument and
// "roots:<value>" for the drive roots korvane named in KORVANE_ROOTS.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::printf("arg:%s\n", argv[i]);
  if (const char* roots = std::getenv("KORVANE_ROOTS")) std::printf("roots:%s\n", roots);
  DIR* d = opendir("/proc/self/fd");
  if (!d) return 1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9' || std::atoi(e->d_name) == dirfd(d)) continue;
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    target[n < 0 ? 0 : n] = '\0';
    std::printf("fd:%s:%s\n", e->d_name, target);
  }
  closedir(d);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa {};
    if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) std::printf("ign:%d\n", sig);
    if (sigismember(&blocked, sig) == 1) std::printf("blk:%d\n", sig);
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr) std::printf("cwd:%s\n", cwd);
  return 0;
}
