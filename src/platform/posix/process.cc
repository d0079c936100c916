#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/drives.h"
#include "platform/error.h"
#include "platform/handover.h"
#include "platform/host_fs.h"
#include "platform/line_splitter.h"
#include "platform/posix/beneath.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/roots.h"
#include "platform/posix/signals.h"
#include "platform/remote.h"
#include "platform/smb.h"

extern char** environ;

namespace dos {

namespace {

constexpr std::size_t kMaxLine = 124;
// How often a run's child is looked at while it prints nothing.
constexpr int kLookMs = 50;
// How long a child may stay stopped (SIGSTOP, SIGTSTP) in the middle of its
// run before it is ended; and how long one that has nothing left to do (it
// told of its end, or was dismissed) may take to go, or one just handed its
// line to tell of the one it made.
constexpr std::chrono::milliseconds kStoppedGrace{2000};
constexpr std::chrono::milliseconds kPatience{2000};

// The failure to start the interpreter, as its number.
int start_error(int errnum) {
  return errnum == ENOMEM || errnum == EAGAIN ? err::kOutOfMemory : err::kIllegalFunctionCall;
}

// While the interpreter runs, Ctrl-\ ends its batch, not us. Ctrl-C (SIGINT)
// stops us as SIGTERM does: the run is told to stop (follow_run).
class IgnoreQuit {
 public:
  IgnoreQuit() {
    // A fixed, catchable signal and a valid set: these calls cannot fail.
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    (void)sigemptyset(&ign.sa_mask);
    (void)sigaction(SIGQUIT, &ign, &old_quit_);
  }
  ~IgnoreQuit() { (void)sigaction(SIGQUIT, &old_quit_, nullptr); }
  IgnoreQuit(const IgnoreQuit&) = delete;
  IgnoreQuit& operator=(const IgnoreQuit&) = delete;

 private:
  struct sigaction old_quit_ {};
};

// Waits for the child `pid` to end and reaps it, its status unread: for one
// that ends at once (a failed start, one killed).
void reap_ended(pid_t pid) {
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

enum class ChildState { kRunning, kStopped, kEnded };

// Where the child `pid` stands, looked at without reaping it, and without
// taking the news of a stop from a later look (WNOWAIT).
ChildState state_of(pid_t pid) {
  siginfo_t info {};
  int r;
  do r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT);
  while (r < 0 && errno == EINTR);
  if (r < 0) return ChildState::kEnded;  // ECHILD: none of ours to wait for any more
  if (info.si_pid == 0) return ChildState::kRunning;
  return info.si_code == CLD_STOPPED || info.si_code == CLD_TRAPPED ? ChildState::kStopped : ChildState::kEnded;
}

// A descriptor that becomes readable when the child `pid` ends; -1 where the
// kernel has none (the child is then looked at every kLookMs).
int exit_descriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int ms_until(std::chrono::steady_clock::time_point when) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Waits for the child `pid` to end, at most until `until` and not once
// korvane is to stop, and reaps it: true then. One that is stopped ends the
// wait at once.
bool ended_by(pid_t pid, std::chrono::steady_clock::time_point until) {
  const int exit_fd = exit_descriptor(pid);
  bool ended = false;
  for (;;) {
    const ChildState state = state_of(pid);
    ended = state == ChildState::kEnded;
    const int left = ms_until(until);
    if (ended || state == ChildState::kStopped || left == 0 || posix::stop_requested()) break;
    pollfd p{exit_fd, POLLIN, 0};
    (void)poll(&p, exit_fd >= 0 ? 1 : 0, std::min(left, kLookMs));
  }
  if (exit_fd >= 0) posix::close_reading(exit_fd);
  if (ended) reap_ended(pid);
  return ended;
}

// Ends the child `pid` (SIGKILL, which ends a stopped process too) and reaps
// it once gone. One that does not go even so (held by a tracer, or in the
// kernel's wait for a disk) is waited for kPatience at most, none once
// korvane is to stop, and left for reap_strays() to reap when it is gone.
void end_child(pid_t pid) {
  (void)::kill(pid, SIGKILL);  // our child, not reaped yet: the pid is its own
  (void)ended_by(pid, std::chrono::steady_clock::now() + kPatience);
}

// Reaps the child `pid`, which has nothing left to do (it told of its end,
// or was dismissed): it is given kPatience to go of itself, none when it is
// stopped or korvane is to stop, and is ended then, so that no child can
// hold korvane.
void reap_within_patience(pid_t pid) {
  if (!ended_by(pid, std::chrono::steady_clock::now() + kPatience)) end_child(pid);
}

// Interpreters that told of their end and were still going (the teardown of
// their memory) when their run was counted ended: reaped by the next run, or
// by settle_interpreters().
std::vector<pid_t> g_finishing;

// The child as we started it: reaped (or, once it told of its end, left to
// g_finishing), and its pipe and socket closed, whatever happens.
class Running {
 public:
  // `report`: our end of the socket an interpreter held in reserve tells its
  // end on (handover.h), or -1.
  Running(pid_t pid, int out, int report) : pid_(pid), out_(out), report_(report), exit_fd_(exit_descriptor(pid)) {}
  ~Running() {
    if (out_ >= 0) posix::close_reading(out_);  // the reading end of the pipe
    stop_listening();
    if (exit_fd_ >= 0) posix::close_reading(exit_fd_);
    if (told_) {
      if (!reap(WNOHANG)) g_finishing.push_back(std::exchange(pid_, -1));
    } else {
      reap(0);
    }
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  int out() const { return out_; }
  int report() const { return report_; }
  int exit_fd() const { return exit_fd_; }

  // Passes korvane's stop on: korvane-cmd then stops between two lines.
  void tell_to_stop() {
    if (pid_ > 0) (void)::kill(pid_, SIGTERM);  // our child, not reaped yet
    told_to_stop_ = true;
  }
  bool told_to_stop() const { return told_to_stop_; }

  // Looks at the child without waiting: true once it has ended (it is
  // reaped then). One that stays stopped for kStoppedGrace, or is stopped at
  // all once told to stop, is killed: its run does not come to its end.
  bool look() {
    if (pid_ <= 0) return true;
    const ChildState state = state_of(pid_);
    if (state == ChildState::kEnded) return reap(0);
    if (state == ChildState::kRunning) {
      stopped_ = false;
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!stopped_) stopped_since_ = now;
    stopped_ = true;
    if (told_to_stop_ || now - stopped_since_ >= kStoppedGrace) (void)::kill(pid_, SIGKILL);
    return false;
  }

  // Reads the end the child told of on its socket: true, and its status is
  // the one it told; false when the socket ended without it, which is then
  // no longer listened to.
  bool take_report() {
    const std::optional<int> told = reported_end(report_);
    stop_listening();
    if (!told) return false;
    told_ = true;
    status_ = W_EXITCODE(*told, 0);
    return true;
  }

  // True once the child has ended (options: 0 to wait, WNOHANG to look).
  bool reap(int options) {
    if (pid_ <= 0) return true;
    int status;
    pid_t r;
    do r = waitpid(pid_, &status, options);
    while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    if (r == pid_ && !told_) status_ = status;
    pid_ = -1;  // ended, or not ours to wait for (ECHILD)
    return true;
  }

  // Its exit status; -1 when a signal ended it.
  int exit_status() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  // The interpreter's way to say that a command found no room on a disk.
  bool ran_out_of_room() const { return WIFEXITED(status_) && WEXITSTATUS(status_) == err::kDiskFull; }
  // Ended by a signal (Ctrl-C or Ctrl-\ at a terminal, a closed terminal, a
  // kill, one of ours for a stopped child): the batch did not run to its end.
  bool cut_short() const { return WIFSIGNALED(status_); }

 private:
  void stop_listening() {
    if (report_ >= 0) (void)::close(std::exchange(report_, -1));  // what we sent is the child's already
  }

  pid_t pid_;
  int out_;
  int report_;
  int exit_fd_;
  bool told_ = false;  // the child told of its end: that is its status
  int status_ = 0;
  bool told_to_stop_ = false;
  bool stopped_ = false;  // seen stopped at the last look, since stopped_since_
  std::chrono::steady_clock::time_point stopped_since_{};
};

// Follows the run: reads the child's output until its end, the end it told
// of on its socket or its exit; once it has ended (either way), only what is
// already in the pipe is read. The pipe is read empty before its end is
// taken, so that all it wrote before it told of its end is read. Nothing
// here waits on the child alone: a stop of korvane's (a termination signal,
// Ctrl-C) is passed on to it at once, and a child that stays stopped is
// ended (Running::look).
void follow_run(Running& child, LineSplitter& lines) {
  char buf[4096];
  bool ended = false;
  bool out_open = true;
  for (;;) {
    if (!child.told_to_stop() && posix::stop_requested()) child.tell_to_stop();
    if (ended && !out_open) break;
    pollfd p[4];
    nfds_t n = 0;
    const auto watch = [&](int fd, bool wanted) {
      if (!wanted || fd < 0) return -1;
      p[n] = {fd, POLLIN, 0};
      return static_cast<int>(n++);
    };
    const int out = watch(child.out(), out_open);
    const int report = watch(child.report(), !ended);
    const int gone = watch(child.exit_fd(), !ended);
    (void)watch(posix::wake_fd(), !ended && !child.told_to_stop());
    const int r = poll(p, n, ended ? 0 : kLookMs);
    if (r < 0 && errno == EINTR) continue;  // a signal: a stop is taken at the top
    if (r <= 0) {
      if (ended) break;
      ended = child.look();
      continue;
    }
    if (out >= 0 && p[out].revents != 0) {
      const ssize_t got = read(child.out(), buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) out_open = false;
      else lines.feed(buf, static_cast<std::size_t>(got));
      continue;
    }
    if (report >= 0 && p[report].revents != 0) ended = child.take_report();
    else if (gone >= 0 && p[gone].revents != 0) ended = child.look();
  }
  lines.finish();
}

// What the child does between vfork() and its exec, all of it prepared in
// the parent: the child only makes system calls, on memory it shares with us.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  int dir;          // the folder it works in (held, never named), or -1 to inherit ours
  int in;           // /dev/null
  int out;          // the pipe's end for its output and error
  int max_fd;       // above every descriptor of ours, for a kernel without close_range
  int cue;          // for an interpreter started ahead: its end of the hand-over socket, else -1
  const int* kept;  // what it is handed (the drive roots kRootsVariable names, the run's claim), ascending
  int kept_count;
  pid_t parent;     // our pid: the child ends with us
};

// The interpreter ends when we end, killed outright included, so that none
// runs on beside a korvane started anew. We may have ended already, before
// the child asked for that: then it ends at once.
void end_with_parent(pid_t parent) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
}

// Signals the interpreter gets at their default: those we ignore or catch
// (every handler this program installs is one of these), and the job-control
// ones. A caught signal is reset before the mask opens, so that no handler of
// ours can run in the child before the exec; the exec resets the rest.
constexpr int kChildDefaults[] = {SIGINT,  SIGQUIT, SIGPIPE,   SIGTERM, SIGHUP,  SIGCHLD, SIGXFSZ, SIGTSTP, SIGTTIN,
                                  SIGTTOU, SIGWINCH, SIGIO,    SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT, SIGTRAP,
                                  SIGSYS,  SIGXCPU, SIGALRM,   SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};

[[noreturn]] void run_child(const ChildPlan& plan, volatile int* failure) {
  end_with_parent(plan.parent);
  // Valid signals set to their default: these calls cannot fail.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  (void)sigemptyset(&dfl.sa_mask);
  for (int sig : kChildDefaults) (void)sigaction(sig, &dfl, nullptr);
  if (plan.cue >= 0) {
    // Until its line has come, an operator's Ctrl-C is no business of its
    // own (it takes these back at its line, handover.h).
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    (void)sigemptyset(&ign.sa_mask);
    (void)sigaction(SIGINT, &ign, nullptr);
    (void)sigaction(SIGQUIT, &ign, nullptr);
  }
  if (plan.dir >= 0 && fchdir(plan.dir) != 0) {
    *failure = errno;
    _exit(127);
  }
  if (dup2(plan.in, 0) < 0 || dup2(plan.out, 1) < 0 || dup2(plan.out, 2) < 0) {
    *failure = errno;
    _exit(127);
  }
  // The hand-over socket goes to descriptor 3, kept across the exec.
  int first_closed = 3;
  if (plan.cue >= 0) {
    if (plan.cue != kStandbyDescriptor ? dup2(plan.cue, kStandbyDescriptor) < 0
                                       : fcntl(kStandbyDescriptor, F_SETFD, 0) != 0) {
      *failure = errno;
      _exit(127);
    }
    first_closed = kStandbyDescriptor + 1;
  }
  // The roots (and the run's claim) are kept across the exec; whatever else
  // others left without close-on-exec goes. Descriptors that are not open
  // give EBADF, which is what is wanted.
  for (int i = 0; i < plan.kept_count; ++i) {
    if (fcntl(plan.kept[i], F_SETFD, 0) != 0) {
      *failure = errno;
      _exit(127);
    }
  }
  for (int i = 0; i <= plan.kept_count; ++i) {
    const bool last = i == plan.kept_count;
    const int upto = last ? plan.max_fd : plan.kept[i];
    const unsigned top = last ? ~0U : static_cast<unsigned>(upto - 1);
    if (first_closed < upto && syscall(SYS_close_range, static_cast<unsigned>(first_closed), top, 0U) != 0)
      for (int fd = first_closed; fd < upto; ++fd) (void)close(fd);
    if (!last && plan.kept[i] + 1 > first_closed) first_closed = plan.kept[i] + 1;
  }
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
    reap_ended(child);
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

// The current drive and directory ("C:\\DIR"); empty when the drives are
// not known (the working directory is inherited then).
std::string current_folder() {
  try {
    Drives& d = drives();
    return Text(1, d.current_drive()) + ":" + d.current_directory();
  } catch (const DosError&) {
    return {};
  }
}

// The current folder, held by a descriptor resolved beneath its drive's
// root: the interpreter starts in the very folder korvane's drives lead to,
// never in one a link names. -1 when it is not there.
int open_current_folder(const std::string& current) {
  try {
    return posix::open_beneath(drives().resolve(current).place, O_PATH | O_DIRECTORY);
  } catch (const DosError&) {
    return -1;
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
      // Remote side: drives on file servers need the interpreter that has it.
      beside = self.parent_path() / (host::serving_remote_drives() ? host::kSmbInterpreter : "korvane-cmd");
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

// Our environment for the interpreter, with the line budget, our roots and
// our current folder put in (what we give is never what we were given).
static std::vector<std::string> interpreter_environment(const std::string& current) {
  const char* given = std::getenv(kLineBudgetVariable);
  const std::uint64_t budget = given ? line_budget_of(given) : kDefaultLineBudget;
  const std::string ours[] = {std::string(kLineBudgetVariable) + "=", std::string(kStandbyVariable) + "=",
                              std::string(host::kRootsVariable) + "=", std::string(kCurrentVariable) + "="};
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view v(*e);
    if (std::none_of(std::begin(ours), std::end(ours), [&](const std::string& p) { return v.rfind(p, 0) == 0; }))
      env.emplace_back(v);
  }
  env.push_back(ours[0] + std::to_string(budget));
  env.push_back(ours[2] + host::handed_roots());
  if (!current.empty()) env.push_back(ours[3] + current);
  return env;
}

namespace {

// How an interpreter is started: the program, its working folder (the DOS
// current folder, and the folder it led to: one removed and made anew is
// another), the drive roots it is handed (by identity: a folder korvane took
// anew is another) and its environment. An interpreter started ahead serves
// a run only when it was started just so.
struct Launch {
  std::string program;
  std::string dir;
  host::FileId dir_id;
  std::vector<host::FileId> roots;
  std::vector<std::string> env;

  bool operator==(const Launch&) const = default;
};

// The interpreter COMSPEC names is the operator's and may not speak the
// hand-over; only our own korvane-cmd is started ahead.
bool own_interpreter() {
  const char* comspec = std::getenv("COMSPEC");
  return comspec == nullptr || *comspec == '\0';
}

host::FileId identity_of(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return {};
  return host::FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Launch launch_now() {
  const std::string current = current_folder();
  Launch l{interpreter_path().string(), current, {}, {}, interpreter_environment(current)};
  // A folder that cannot be looked at now fails the start, as it would have.
  const posix::Fd dir(current.empty() ? -1 : open_current_folder(current));
  l.dir_id = identity_of(dir.fd);
  for (const posix::HeldRoot& r : posix::held_roots()) l.roots.push_back(r.id);
  return l;
}

// Starts `program` with `args` (after its name) and `env`; its output and
// error go to a new pipe whose reading end is left in *out; with `cue`, it is
// started ahead with that socket as its descriptor 3. 0, or the errno.
int start_interpreter(const Launch& launch, const std::vector<std::string>& args, std::vector<std::string> env,
                      int cue, int held, pid_t* pid, int* out) {
  std::vector<char*> argv{const_cast<char*>(launch.program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return errno;
  int rc;
  const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The roots its environment names (they are held until the start is over).
  std::vector<int> kept;
  for (const posix::HeldRoot& r : posix::held_roots()) kept.push_back(r.fd);
  if (held >= 0) kept.push_back(held);  // at its own number, as the roots are
  std::sort(kept.begin(), kept.end());
  const posix::Fd dir(launch.dir.empty() ? -1 : open_current_folder(launch.dir));
  if (null_in < 0) {
    rc = errno;
  } else if (!launch.dir.empty() && !dir) {
    rc = ENOENT;  // its working folder is gone: it cannot be started there
    posix::close_reading(null_in);
  } else {
    const ChildPlan plan{launch.program.c_str(), argv.data(),        envp.data(), dir.fd,
                         null_in,                pipe_ends[1],       descriptor_limit(), cue,
                         kept.data(),            static_cast<int>(kept.size()), getpid()};
    rc = start_child(plan, pid);
    posix::close_reading(null_in);
  }
  // Our copy of the pipe's writing end: the child holds its own; nothing was
  // written through ours.
  posix::close_reading(pipe_ends[1]);
  if (rc != 0) {
    posix::close_reading(pipe_ends[0]);
    return rc;
  }
  *out = pipe_ends[0];
  return 0;
}

// The interpreter started ahead of the next run (platform/handover.h).
struct Ahead {
  Launch launch;
  pid_t pid = -1;
  int out = -1;  // the reading end of its output
  int cue = -1;  // our end of the socket its line goes down

  bool started() const { return pid > 0; }
};
Ahead g_ahead;

// Our end of a hand-over socket: what was sent is the peer's already, so its
// close has nothing to tell.
void close_cue(int cue) {
  if (cue >= 0) (void)::close(cue);
}

// Lets go of the descriptors of an interpreter started ahead that has been
// reaped.
void forget(Ahead& a) {
  close_cue(a.cue);
  posix::close_reading(a.out);
  a = Ahead{};
}

// The one `a` made to run the line after its own, when it said so already;
// not started when it made none (or has not said so yet).
Ahead made_by(const Ahead& a) {
  Ahead next;
  const std::optional<Successor> s = a.cue >= 0 ? successor_of(a.cue, false) : std::nullopt;
  if (s && s->pid > 0) next = Ahead{a.launch, s->pid, s->output, s->cue};
  return next;
}

// The one `a`, just handed its line, made for the next: it says so before it
// takes its line, as soon as the copy is made. Waited for only while `a` is
// at work on it: not once it is stopped or has ended, once korvane is to
// stop, or past kPatience; then none (its news, should it still come, is
// read and dropped as no word of the run's end, and the copy, its socket
// gone, ends), and a new one is started ahead.
Ahead news_of(const Ahead& a) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    pollfd p{a.cue, POLLIN, 0};
    const int left = ms_until(until);
    if (poll(&p, 1, std::min(left, kLookMs)) > 0) return made_by(a);
    if (left == 0 || posix::stop_requested() || state_of(a.pid) != ChildState::kRunning) return Ahead{};
  }
}

// Ends an interpreter started ahead that will not be used, and the one it
// made: the end of its stream ends each, having done nothing; both are
// reaped here.
void dismiss(Ahead& a) {
  while (a.started()) {
    Ahead next = made_by(a);
    close_cue(a.cue);
    a.cue = -1;
    reap_within_patience(a.pid);
    forget(a);
    a = std::move(next);
  }
}

// True when an interpreter started ahead has ended on its own (a signal, a
// kill), or cannot take a line now, being stopped (it is killed then); it is
// reaped then.
bool has_ended(const Ahead& a) {
  const ChildState state = state_of(a.pid);
  if (state == ChildState::kRunning) return false;
  if (state == ChildState::kStopped) end_child(a.pid);
  else reap_ended(a.pid);
  return true;
}

// Reaps the interpreters started ahead that ended unknown to us: one made
// just as the one before it was dismissed, its news lost with that one's
// socket; and those of g_finishing that are gone by now. Called only while
// no run of ours is under way, so that only ours held in reserve or done
// with can be among them; the one we know of is reaped with the rest and
// found ended when it is asked for.
void reap_strays() {
  int status;
  pid_t r;
  for (;;) {
    r = waitpid(-1, &status, WNOHANG);
    if (r > 0) std::erase(g_finishing, r);  // its pid may be another's from now on
    else if (r == 0 || errno != EINTR) break;
  }
}

// Starts an interpreter ahead for `launch` into g_ahead (which is empty). 0,
// or the errno.
int start_ahead(const Launch& launch) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return errno;
  std::vector<std::string> env = launch.env;
  env.push_back(std::string(kStandbyVariable) + "=" + std::to_string(kStandbyDescriptor));
  Ahead a;
  const int rc = start_interpreter(launch, {}, std::move(env), ends[1], -1, &a.pid, &a.out);
  posix::close_reading(ends[1]);  // the child's end: nothing was written through our copy
  if (rc != 0) {
    close_cue(ends[0]);
    return rc;
  }
  a.launch = launch;
  a.cue = ends[0];
  g_ahead = std::move(a);
  return 0;
}

// Hands `line` to the interpreter started ahead, when it was started for
// `launch` and is still there: true, and the running interpreter's pid,
// output and socket (on which it tells of its end); the one it made for the
// next line is g_ahead then. `held` goes with the line. False when there is
// none to take it (one that was killed while it waited is reaped, and the one
// it made, if any, is asked next): the run starts its own then, as without one.
bool hand_to_ahead(const Launch& launch, std::string_view line, int held, pid_t* pid, int* out, int* report) {
  reap_strays();
  if (g_ahead.started() && !(g_ahead.launch == launch)) dismiss(g_ahead);
  while (g_ahead.started()) {
    if (has_ended(g_ahead) || hand_over(g_ahead.cue, line, held) != 0) {
      // Gone before it had the line; it may have made the next one first.
      Ahead next = made_by(g_ahead);
      forget(g_ahead);
      reap_strays();
      g_ahead = std::move(next);
      continue;
    }
    Ahead taken = std::exchange(g_ahead, Ahead{});
    // It tells of the next one before it takes its line: that is at hand,
    // or comes as soon as the copy is made.
    g_ahead = news_of(taken);
    *pid = taken.pid;
    *out = taken.out;
    *report = taken.cue;
    return true;
  }
  return false;
}

}  // namespace

void start_interpreter_ahead() {
  if (!own_interpreter()) return;
  reap_strays();
  try {
    const Launch launch = launch_now();
    if (g_ahead.started() && g_ahead.launch == launch) return;
    dismiss(g_ahead);
    (void)start_ahead(launch);  // a failure is the first run's to report: it starts its own
  } catch (const DosError&) {
    // No interpreter to be found: the first run reports it.
  }
}

void dismiss_interpreter_ahead() {
  dismiss(g_ahead);
  settle_interpreters();
}

void settle_interpreters() {
  for (const pid_t pid : std::exchange(g_finishing, {})) reap_within_patience(pid);
}

int run_command_line(std::string_view line, const RunHooks& hooks, int held) {
  g_last_exit = -1;
  if (line.size() > kMaxLine) raise(err::kIllegalFunctionCall);
  const Launch launch = launch_now();
  const bool ahead = own_interpreter() && !line.empty();

  if (hooks.before) hooks.before();
  pid_t pid = -1;
  int out = -1;
  int report = -1;
  int rc;
  bool out_of_room = false;
  bool batch_lost = false;
  bool cut_short = false;
  int status = -1;
  {
    IgnoreQuit quiet;
    if (ahead && hand_to_ahead(launch, line, held, &pid, &out, &report)) {
      rc = 0;
    } else {
      std::vector<std::string> args;
      if (!line.empty()) args = {"/C", std::string(line)};
      rc = start_interpreter(launch, args, launch.env, -1, held, &pid, &out);
    }
    // With none made for the next run, one is started while this one runs
    // (none when korvane is to stop); a failure there leaves the next run to
    // start its own.
    if (ahead && rc == 0 && !g_ahead.started() && !posix::stop_requested()) (void)start_ahead(launch);
    if (rc == 0) {
      // While the interpreter works, the storage of the files removed since
      // the last run is given back (host_fs.h).
      host::release_removed_files();
      Running child(pid, out, report);
      LineSplitter lines(hooks.on_line);
      follow_run(child, lines);
      g_last_exit = child.exit_status();
      out_of_room = child.ran_out_of_room();
      batch_lost = own_interpreter() && child.exit_status() == kBatchLostStatus;
      status = child.exit_status();
      cut_short = child.cut_short();
    }
  }
  if (hooks.after) hooks.after();
  if (rc != 0) raise(start_error(rc));
  if (out_of_room) raise(err::kDiskFull);
  if (batch_lost) raise(err::kFileNotFound);
  if (cut_short) raise(err::kIllegalFunctionCall);
  return status;
}

}  // namespace dos
