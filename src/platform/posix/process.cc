#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/error.h"
#include "platform/posix/descriptor.h"

extern char** environ;

namespace dos {

namespace {

constexpr std::size_t kMaxLine = 124;
constexpr int kReapPollMs = 50;

// The failure to start the interpreter, as its number.
int start_error(int errnum) {
  return errnum == ENOMEM || errnum == EAGAIN ? err::kOutOfMemory : err::kIllegalFunctionCall;
}

// Splits the interpreter's output into lines as it comes.
class LineSplitter {
 public:
  explicit LineSplitter(const std::function<void(std::string_view)>& sink) : sink_(sink) {}

  void feed(const char* data, std::size_t n) {
    pending_.append(data, n);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
      deliver(std::string_view(pending_).substr(start, nl - start));
    pending_.erase(0, start);
  }

  void finish() {
    if (!pending_.empty()) deliver(pending_);
    pending_.clear();
  }

 private:
  void deliver(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (sink_) sink_(line);
  }

  const std::function<void(std::string_view)>& sink_;
  std::string pending_;
};

// While the interpreter runs, Ctrl-C and Ctrl-\ are its business, not ours.
class IgnoreInterrupts {
 public:
  IgnoreInterrupts() {
    // Fixed, catchable signals and valid sets: these calls cannot fail.
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    (void)sigemptyset(&ign.sa_mask);
    (void)sigaction(SIGINT, &ign, &old_int_);
    (void)sigaction(SIGQUIT, &ign, &old_quit_);
  }
  ~IgnoreInterrupts() {
    (void)sigaction(SIGINT, &old_int_, nullptr);
    (void)sigaction(SIGQUIT, &old_quit_, nullptr);
  }
  IgnoreInterrupts(const IgnoreInterrupts&) = delete;
  IgnoreInterrupts& operator=(const IgnoreInterrupts&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_quit_ {};
};

// The child as we started it: reaped, and its pipe closed, whatever happens.
class Running {
 public:
  Running(pid_t pid, int out) : pid_(pid), out_(out) {}
  ~Running() {
    if (out_ >= 0) posix::close_reading(out_);  // the reading end of the pipe
    reap(0);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  int out() const { return out_; }

  // True once the child has ended (options: 0 to wait, WNOHANG to look).
  bool reap(int options) {
    if (pid_ <= 0) return true;
    int status;
    pid_t r;
    do r = waitpid(pid_, &status, options);
    while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    if (r == pid_) status_ = status;
    pid_ = -1;  // ended, or not ours to wait for (ECHILD)
    return true;
  }

  // Its exit status; -1 when a signal ended it.
  int exit_status() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  // The interpreter's way to say that a command found no room on a disk.
  bool ran_out_of_room() const { return WIFEXITED(status_) && WEXITSTATUS(status_) == err::kDiskFull; }
  // Ended by a signal that is no operator's Ctrl-C or Ctrl-\ (a closed
  // terminal, a stop of the service, a kill): the batch did not run to its end.
  bool cut_short() const {
    return WIFSIGNALED(status_) && WTERMSIG(status_) != SIGINT && WTERMSIG(status_) != SIGQUIT;
  }

 private:
  pid_t pid_;
  int out_;
  int status_ = 0;
};

// Reads the child's output until its end; once the child itself has ended,
// only what is already in the pipe is read.
void pump_output(Running& child, LineSplitter& lines) {
  char buf[4096];
  bool ended = false;
  for (;;) {
    pollfd p{child.out(), POLLIN, 0};
    int r = poll(&p, 1, ended ? 0 : kReapPollMs);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      if (ended) break;
      ended = child.reap(WNOHANG);
      continue;
    }
    ssize_t n = read(child.out(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines.feed(buf, static_cast<std::size_t>(n));
  }
  lines.finish();
}

// What the child does between vfork() and its exec, all of it prepared in
// the parent: the child only makes system calls, on memory it shares with us.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* dir;  // our working directory by its name, or "" to inherit it
  int in;           // /dev/null
  int out;          // the pipe's end for its output and error
  int max_fd;       // above every descriptor of ours, for a kernel without close_range
};

// Signals the interpreter gets at their default: those we ignore or catch
// (every handler this program installs is one of these), and the job-control
// ones. A caught signal is reset before the mask opens, so that no handler of
// ours can run in the child before the exec; the exec resets the rest.
constexpr int kChildDefaults[] = {SIGINT,  SIGQUIT, SIGPIPE,   SIGTERM, SIGHUP,  SIGCHLD, SIGXFSZ, SIGTSTP, SIGTTIN,
                                  SIGTTOU, SIGWINCH, SIGIO,    SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT, SIGTRAP,
                                  SIGSYS,  SIGXCPU, SIGALRM,   SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};

[[noreturn]] void run_child(const ChildPlan& plan, volatile int* failure) {
  // Valid signals set to their default: these calls cannot fail.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  (void)sigemptyset(&dfl.sa_mask);
  for (int sig : kChildDefaults) (void)sigaction(sig, &dfl, nullptr);
  if (*plan.dir != '\0' && chdir(plan.dir) != 0) {
    *failure = errno;
    _exit(127);
  }
  if (dup2(plan.in, 0) < 0 || dup2(plan.out, 1) < 0 || dup2(plan.out, 2) < 0) {
    *failure = errno;
    _exit(127);
  }
  // Whatever others left without close-on-exec goes.
  // Descriptors that are not open give EBADF, which is what is wanted.
  if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
    for (int fd = 3; fd < plan.max_fd; ++fd) (void)close(fd);
  sigset_t none;
  (void)sigemptyset(&none);
  (void)sigprocmask(SIG_SETMASK, &none, nullptr);  // a valid set: cannot fail
  execve(plan.program, plan.argv, plan.envp);
  *failure = errno;
  _exit(127);
}

// Starts the interpreter with vfork(): we wait only until it has become the
// new program (or failed to), and nothing of our memory is copied. Every
// signal is blocked meanwhile, so that none is handled in the child on our
// memory. 0 and its pid, or the number of the failure.
int start_child(const ChildPlan& plan, pid_t* pid) {
  sigset_t all, old;
  (void)sigfillset(&all);  // valid sets: these cannot fail
  (void)sigprocmask(SIG_BLOCK, &all, &old);
  volatile int failure = 0;
  const pid_t child = vfork();
  if (child == 0) run_child(plan, &failure);
  const int vfork_error = child < 0 ? errno : 0;
  (void)sigprocmask(SIG_SETMASK, &old, nullptr);
  if (child < 0) return vfork_error;
  if (failure != 0) {
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return failure;
  }
  *pid = child;
  return 0;
}

// Above every descriptor this process may hold (its limit at the first run).
int descriptor_limit() {
  static const int limit = [] {
    struct rlimit rl {};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > 65536) return 65536;
    return static_cast<int>(rl.rlim_cur);
  }();
  return limit;
}

// The host folder of the current drive and directory; empty when the drives
// are not known (the working directory is inherited then).
std::string working_folder() {
  try {
    Drives& d = drives();
    return host_path_of(d.resolve(Text(1, d.current_drive()) + ":" + d.current_directory()).place).string();
  } catch (const DosError&) {
    return {};
  }
}

}  // namespace

std::filesystem::path interpreter_path() {
  const char* comspec = std::getenv("COMSPEC");
  if (!comspec || !*comspec) {
    // Our own binary's folder, read once: it stays what it was at our start.
    static std::filesystem::path beside;
    if (beside.empty()) {
      std::error_code ec;
      std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
      if (ec) raise(err::kIllegalFunctionCall);
      beside = self.parent_path() / "korvane-cmd";
    }
    return beside;
  }
  std::string_view value = comspec;
  bool on_drive = value.size() >= 2 && value[1] == ':' &&
                  ((value[0] >= 'A' && value[0] <= 'Z') || (value[0] >= 'a' && value[0] <= 'z'));
  if (!on_drive) return std::filesystem::path(value);
  try {
    // The operator's choice of interpreter, started by its host path.
    return host_path_of(drives().resolve(value).place);
  } catch (const DosError&) {
    raise(err::kIllegalFunctionCall);  // an interpreter that cannot be found cannot be started
  }
}

namespace {
int g_last_exit = -1;
}  // namespace

int last_exit_status() { return g_last_exit; }

void set_interpreter_variable(std::string_view name, std::string_view value) {
  // The interpreter inherits our environment; a variable that cannot be set
  // (no memory) leaves that rule unsaid, and the run as a run by hand.
  (void)::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

std::uint64_t line_budget_of(std::string_view value) {
  constexpr std::uint64_t kLargest = 1000000000000000ull;
  if (value.empty() || value.size() > 16) return kDefaultLineBudget;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return kDefaultLineBudget;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n >= 1 && n <= kLargest ? n : kDefaultLineBudget;
}

// Our environment for the interpreter, with the line budget put in.
static std::vector<std::string> interpreter_environment() {
  const char* given = std::getenv(kLineBudgetVariable);
  const std::uint64_t budget = given ? line_budget_of(given) : kDefaultLineBudget;
  const std::string prefix = std::string(kLineBudgetVariable) + "=";
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::string_view(*e).rfind(prefix, 0) != 0) env.emplace_back(*e);
  env.push_back(prefix + std::to_string(budget));
  return env;
}

int run_command_line(std::string_view line, const RunHooks& hooks) {
  g_last_exit = -1;
  if (line.size() > kMaxLine) raise(err::kIllegalFunctionCall);
  const std::string program = interpreter_path().string();
  const std::string text(line);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  if (!text.empty()) {
    argv.push_back(const_cast<char*>("/C"));
    argv.push_back(const_cast<char*>(text.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<std::string> env_text = interpreter_environment();
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) raise(start_error(errno));
  if (hooks.before) hooks.before();
  pid_t pid = -1;
  int rc;
  bool out_of_room = false;
  bool cut_short = false;
  int status = -1;
  const std::string dir = working_folder();
  {
    IgnoreInterrupts quiet;
    const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in < 0) {
      rc = errno;
    } else {
      const ChildPlan plan{program.c_str(), argv.data(), envp.data(), dir.c_str(), null_in, out[1], descriptor_limit()};
      rc = start_child(plan, &pid);
      posix::close_reading(null_in);
    }
    // Our copy of the pipe's writing end: the child holds its own; nothing
    // was written through ours.
    posix::close_reading(out[1]);
    if (rc == 0) {
      Running child(pid, out[0]);
      LineSplitter lines(hooks.on_line);
      pump_output(child, lines);
      child.reap(0);
      g_last_exit = child.exit_status();
      out_of_room = child.ran_out_of_room();
      status = child.exit_status();
      cut_short = child.cut_short();
    } else {
      posix::close_reading(out[0]);
    }
  }
  if (hooks.after) hooks.after();
  if (rc != 0) raise(start_error(rc));
  if (out_of_room) raise(err::kDiskFull);
  if (cut_short) raise(err::kIllegalFunctionCall);
  return status;
}

}  // namespace dos
