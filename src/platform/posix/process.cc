#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/error.h"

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
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGINT, &ign, &old_int_);
    sigaction(SIGQUIT, &ign, &old_quit_);
  }
  ~IgnoreInterrupts() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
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
    if (out_ >= 0) close(out_);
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

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup(int out_write, const std::string& dir) {
    posix_spawn_file_actions_init(&actions);
    // Our working directory by its name: a folder removed and made again
    // under us is the one the interpreter gets, not the removed one.
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write, 1);
    posix_spawn_file_actions_adddup2(&actions, out_write, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // whatever others left without close-on-exec
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGCHLD, SIGXFSZ, SIGTSTP, SIGTTIN, SIGTTOU})
      sigaddset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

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
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) raise(err::kIllegalFunctionCall);
    return self.parent_path() / "korvane-cmd";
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
    {
      SpawnSetup setup(out[1], dir);
      rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    }
    close(out[1]);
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
      close(out[0]);
    }
  }
  if (hooks.after) hooks.after();
  if (rc != 0) raise(start_error(rc));
  if (out_of_room) raise(err::kDiskFull);
  if (cut_short) raise(err::kIllegalFunctionCall);
  return status;
}

}  // namespace dos
