// exit_holder: holds a process at its end, before it is gone.
//
//   exit_holder <pid>
//
// Seizes the process <pid> (ptrace, PTRACE_O_TRACEEXIT) and lets it run,
// passing on every signal it gets, until it begins to end: there it is held,
// having done all it does before its end (its last word said) and not gone,
// as a process stopped right after its last word would be. Prints "ready"
// once the process is seized and "held" once it is held; ends when its
// standard input ends, and the process held, unless killed meanwhile, goes
// on ending then. Exits 0; 1 when the process cannot be seized, 2 on a bad
// call.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: exit_holder PID\n");
    return 2;
  }
  const pid_t pid = static_cast<pid_t>(std::atoi(argv[1]));
  if (ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT)) != 0) {
    std::perror("ptrace");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, __WALL) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) return 0;
    if (!WIFSTOPPED(status)) continue;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) break;
    // A signal on its way to the process: passed on as it came.
    const int sig = (status >> 16) == 0 ? WSTOPSIG(status) : 0;
    (void)ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
  }
  std::printf("held\n");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;  // the process goes on ending once we are gone
}
