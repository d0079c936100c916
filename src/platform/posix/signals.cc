#include "platform/posix/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/terminal.h"

namespace dos::posix {

namespace {

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_resize = 0;
volatile sig_atomic_t g_reload = 0;
int g_wake[2] = {-1, -1};
int g_reload_wake[2] = {-1, -1};
bool g_installed = false;
// How SIGHUP is taken: a stop, or (once hangup_reloads()) a reload while the
// terminal the program was started in, if any, is still there.
volatile sig_atomic_t g_hangup_reloads = 0;
volatile sig_atomic_t g_had_terminal = 0;
volatile sig_atomic_t g_hangup_ignored = 0;  // SIGHUP was ignored at start (nohup)

// Signals that end a program (or dump it) and would leave the terminal raw.
constexpr int kFatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS,
                          SIGXCPU, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};
struct sigaction g_previous[NSIG];

bool is_fault(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP || sig == SIGSYS;
}

void note_stop() {
  g_stop = 1;
  if (g_wake[1] >= 0) {
    const int saved = errno;
    const char b = 1;
    [[maybe_unused]] ssize_t n = write(g_wake[1], &b, 1);  // a full pipe is readable already
    errno = saved;
  }
}

void on_stop(int) { note_stop(); }

// A pipe whose reader needs waking; a full pipe is readable already.
void wake(int fd) {
  if (fd < 0) return;
  const int saved = errno;
  const char b = 1;
  [[maybe_unused]] ssize_t n = write(fd, &b, 1);
  errno = saved;
}

// Whether the program's controlling terminal is there: a terminal hung up
// (its window closed, its connection gone) is no longer the session's, and
// /dev/tty then opens no terminal. open() and close() may be called here.
bool controlling_terminal() {
  const int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  (void)close(fd);
  return true;
}

// SIGHUP: the terminal that was the program's has hung up, which ends it
// (unless it was started deaf to hang-ups, by nohup); otherwise, where the
// program takes SIGHUP so, the operator's request to read its settings anew.
void on_hangup(int) {
  const int saved = errno;
  const bool hung_up = g_had_terminal && !controlling_terminal();
  errno = saved;
  if (!g_hangup_reloads) {
    note_stop();
    return;
  }
  if (hung_up) {
    if (!g_hangup_ignored) note_stop();
    return;
  }
  g_reload = 1;
  wake(g_reload_wake[1]);
}
void on_resize(int) { g_resize = 1; }
void on_ignored(int) {}

// Puts the terminal back, then lets the signal take the course it had before:
// a fault raised by the processor recurs when the handler returns, anything
// else is raised again.
void on_fatal(int sig, siginfo_t* info, void*) {
  emergency_restore();
  // The action the kernel gave us is always taken back; should it not be,
  // the signal would come back here for ever: end as it would have.
  if (sigaction(sig, &g_previous[sig], nullptr) != 0) _exit(128 + sig);
  if (is_fault(sig) && info && info->si_code > 0) return;
  (void)raise(sig);  // cannot fail for a signal that was just delivered
}

// sigemptyset() cannot fail on a set of our own, nor sigaction() on the
// catchable signals named here with such a set: their results are dropped.
void set_handler(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  (void)sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  (void)sigaction(sig, &sa, nullptr);
}

bool has_default_action(int sig) {
  struct sigaction old {};
  return sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL;
}

// A fault may already have a handler (a sanitizer's): it is chained. Other
// signals are taken only where nobody else handles or ignores them.
void set_fatal_handler(int sig) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return;
  const bool is_default = !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL;
  const bool is_ignored = !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN;
  if (is_ignored || (!is_default && !is_fault(sig))) return;
  g_previous[sig] = old;
  struct sigaction sa {};
  sa.sa_sigaction = on_fatal;
  (void)sigemptyset(&sa.sa_mask);  // as in set_handler()
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  (void)sigaction(sig, &sa, nullptr);
}

}  // namespace

void install_console_signals() {
  if (g_installed) return;
  g_installed = true;
  // Without the pipe a stop still cuts a wait short (poll() returns EINTR),
  // only not one that begins between the flag's test and the poll.
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  if (pipe2(g_reload_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_reload_wake[0] = g_reload_wake[1] = -1;
  struct sigaction hup {};
  g_hangup_ignored = sigaction(SIGHUP, nullptr, &hup) == 0 && !(hup.sa_flags & SA_SIGINFO) && hup.sa_handler == SIG_IGN;
  set_handler(SIGTERM, on_stop);
  set_handler(SIGHUP, on_hangup);
  set_handler(SIGINT, on_stop);
  set_handler(SIGWINCH, on_resize);
  for (int sig : {SIGIO, SIGPIPE}) {
    if (has_default_action(sig)) set_handler(sig, on_ignored);
  }
  for (int sig : kFatal) set_fatal_handler(sig);
  if (g_stop) note_stop();
}

bool stop_requested() { return g_stop != 0; }

void hangup_reloads() {
  g_had_terminal = controlling_terminal();
  g_hangup_reloads = 1;
}

bool reload_requested() { return g_reload != 0; }

bool take_reload() {
  if (!g_reload) return false;
  g_reload = 0;
  drain_reload_wake();
  return true;
}

int reload_wake_fd() { return g_reload_wake[0]; }

void drain_reload_wake() {
  char buf[64];
  while (g_reload_wake[0] >= 0 && read(g_reload_wake[0], buf, sizeof buf) > 0) {
  }
}

int wake_fd() { return g_wake[0]; }

bool take_resize() {
  if (!g_resize) return false;
  g_resize = 0;
  return true;
}

void request_stop() { note_stop(); }

}  // namespace dos::posix
