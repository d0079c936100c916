// New files made whole before they have a name (host_fs.h NewFile): an
// O_TMPFILE of the destination's held folder, or a hidden temporary name in
// it, flushed, then linked or renamed into place, then the folder flushed.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/host_fs.h"
#include "platform/policy.h"
#include "platform/posix/beneath.h"
#include "platform/posix/change_rule.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/errors.h"
#include "platform/posix/share.h"
#include "platform/remote.h"

namespace dos::host {

namespace {

using posix::HostOp;

// The temporary file a signal handler must remove: its folder and name.
// Written only with the signals that use it blocked, so the handler never
// sees half a name.
char g_pending[64];
volatile sig_atomic_t g_pending_dir = -1;

constexpr int kHandledSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

void on_interrupt(int sig) {
  if (g_pending_dir >= 0) ::unlinkat(g_pending_dir, g_pending, 0);
  static const char kCaret[] = "^C\n";
  // Nothing is left to do about a console that cannot be written.
  [[maybe_unused]] const ssize_t n = ::write(2, kCaret, sizeof kCaret - 1);
  // SA_RESETHAND put the default action back: the signal, delivered again
  // when the handler returns, ends the process as that signal.
  ::raise(sig);
}

// Blocks the handled signals for the life of the object.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kHandledSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

void set_pending(int dir, const std::string& name) {
  SignalsBlocked guard;
  const std::size_t n = std::min(name.size(), sizeof g_pending - 1);
  std::memcpy(g_pending, name.data(), n);
  g_pending[n] = 0;
  g_pending_dir = dir;
}

void clear_pending() {
  SignalsBlocked guard;
  g_pending_dir = -1;
}

// A name no 8.3 name can be: it starts with a dot and is longer than 12.
std::string temp_name() {
  static std::atomic<std::uint64_t> base = [] {
    std::uint64_t r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r))
      r = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(time(nullptr));
    return r;
  }();
  char name[40];
  std::snprintf(name, sizeof name, ".~kv%016llx.tmp", static_cast<unsigned long long>(base++));
  return name;
}

// One of our temporary names: ".~kv", 16 hex digits, ".tmp".
bool is_temp_name(std::string_view name) {
  if (name.size() != 24 || name.substr(0, 4) != ".~kv" || name.substr(20) != ".tmp") return false;
  return name.substr(4, 16).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Unnamed files (O_TMPFILE) need the host's support (and /proc, or the
// right to link by descriptor) to be named.
std::atomic<bool> g_unnamed_refused{false};
std::atomic<bool> g_empty_path_refused{false};

bool unnamed_files_work() {
  if (g_unnamed_refused) return false;
  if (!g_empty_path_refused) return true;
  // Looked at only once linking by descriptor alone was refused: the first
  // look into /proc/self makes the kernel set up this process's entries
  // there, some 6 % of the time of a run that copies one small file.
  static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
  return proc;
}

// Gives the unnamed file behind fd the name `name` in `dir`; false with errno.
bool link_fd(int fd, int dir, const char* name) {
  if (!g_empty_path_refused) {
    if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
    if (errno != EPERM && errno != ENOENT && errno != EINVAL) return false;
    g_empty_path_refused = true;
  }
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW) == 0;
}

FileId id_of_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) posix::raise_errno(HostOp::kMake, errno);
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A named temporary file that no writer holds (a copy killed before its end:
// SIGKILL leaves no chance to remove it) is removed by the next writer that
// gives a temporary name in the same folder, once per folder and run. Only
// such writers can leave one (an unnamed file vanishes with its writer), so a
// folder that only ever gets new files is never read for leftovers. A writer
// locks its file before, or at the moment, it is named and holds the lock
// until after the rename; the two seconds guard the moment between the
// creation and the lock. Where the host has no locks, nothing is removed.
void remove_stale_temps(int dir) {
  static std::mutex lock;
  static std::set<std::pair<std::uint64_t, std::uint64_t>> swept;
  const FileId id = id_of_fd(dir);
  {
    std::lock_guard<std::mutex> hold(lock);
    if (!swept.insert({id.dev, id.ino}).second) return;
  }
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;  // an unreadable folder keeps its leftovers
  posix::Fd guard(listing);
  timespec now{};
  // CLOCK_REALTIME always reads; a zero time would only keep every leftover.
  (void)::clock_gettime(CLOCK_REALTIME, &now);
  std::vector<std::string> stale;
  // The folder is read once here; names only, so a large folder costs one
  // pass of getdents per run.
  char buf[32768];
  for (;;) {
    const ssize_t n = ::getdents64(listing, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
      at += e->d_reclen;
      if (is_temp_name(e->d_name)) stale.emplace_back(e->d_name);
    }
  }
  for (const std::string& name : stale) {
    posix::Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) continue;
    struct stat st {}, named {};
    if (::fstat(fd.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_ctim.tv_sec + 2 < now.tv_sec &&
        ::flock(fd.fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_ino == st.st_ino && named.st_dev == st.st_dev) {
      // A leftover that cannot be removed now stays for a later run.
      (void)::unlinkat(dir, name.c_str(), 0);
    }
  }
}

// A new temporary file in `dir`: its name goes into `temp` (and to the
// signal handler) before it exists.
int open_named_temp(int dir, std::string& temp) {
  remove_stale_temps(dir);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = temp_name();
    set_pending(dir, temp);
    const int fd = ::openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Ours until the rename; without locks the file is only never swept.
      (void)::flock(fd, LOCK_EX | LOCK_NB);
      return fd;
    }
    const int e = errno;
    clear_pending();
    temp.clear();
    if (e != EEXIST) posix::raise_errno(HostOp::kMake, e);
  }
  raise(err::kPathFileAccess);
}

// Names an unnamed file with a temporary name in `dir`.
void name_unnamed(int fd, int dir, std::string& temp) {
  remove_stale_temps(dir);
  (void)::flock(fd, LOCK_EX | LOCK_NB);  // locked before it has a name, where locks exist
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = temp_name();
    set_pending(dir, temp);
    if (link_fd(fd, dir, temp.c_str())) return;
    const int e = errno;
    clear_pending();
    temp.clear();
    if (e != EEXIST) posix::raise_errno(HostOp::kMake, e);
  }
  raise(err::kPathFileAccess);
}

// The destination's folder, held for the life of the new file, after the
// run's rule on changes.
int held_folder(const Place& destination) {
  const int dir = posix::open_parent(destination);
  if (dir < 0) {
    if (errno != ENOENT && errno != ENOTDIR) posix::raise_errno(HostOp::kMake, errno);
    if (!drive_ready(destination.drive)) raise(err::kDiskNotReady);
    raise(err::kPathNotFound);
  }
  try {
    posix::check_change_at(dir, destination);
  } catch (...) {
    posix::close_reading(dir);
    throw;
  }
  return dir;
}

int open_unnamed(int dir) { return ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666); }

bool host_has_no_unnamed(int e) { return e == EOPNOTSUPP || e == EISDIR || e == EINVAL; }

void set_time(int fd, const Stamp* mtime) {
  if (mtime == nullptr) return;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime->sec), static_cast<long>(mtime->nsec)}};
  // The data is whole without it: a time the host will not set leaves the
  // file with the time it was made, and the copy stands.
  (void)::futimens(fd, times);
}

// The storage of a file that a rename is about to replace, kept by a
// descriptor of its own (O_PATH) until the rename is on the disk: on ext4
// without a journal, mounted with discard, the last name's removal frees and
// discards the blocks at once, while the new name may still be only in
// memory, so a power cut in between would leave the old name on zeroes. -1
// when there is nothing there to keep (or no descriptor to keep it by).
int hold_replaced(int dir, const std::string& name) {
  return ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// Folders whose new names still wait for their flush (deferred: each held by
// a descriptor of its own, each once), with the replaced files kept until
// then.
struct PendingFolder {
  FileId id;
  int dir = -1;
  std::vector<int> replaced;
};

struct PendingFolders {
  std::mutex lock;
  bool defer = false;
  std::vector<PendingFolder> folders;
  std::size_t replaced = 0;  // replaced files held, in all folders
};

// At most this many replaced files wait for their folders' flush; the one
// after flushes its folder at once, so that a copy of thousands of files
// over thousands never runs out of descriptors.
constexpr std::size_t kMostReplacedHeld = 256;

PendingFolders& pending_folders() {
  static PendingFolders p;
  return p;
}

void release(std::vector<int>& held) noexcept {
  for (const int fd : std::exchange(held, {})) posix::close_reading(fd);
}

// Flushes one folder (names and all); the replaced files kept for it go
// once it is on the disk, or with its failure. 0 or the DOS number.
int sync_folder(int dir, std::vector<int>& replaced) noexcept {
  int r;
  do r = ::fsync(dir);
  while (r != 0 && errno == EINTR);
  const int failure = r == 0 ? 0 : posix::dos_error(HostOp::kWrite, errno);
  release(replaced);
  return failure;
}

// Defers the flush of `dir` (and the release of `replaced`) to
// flush_folders(); false when it must be flushed now instead.
bool defer_flush(int dir, int replaced) {
  PendingFolders& p = pending_folders();
  std::lock_guard<std::mutex> hold(p.lock);
  if (!p.defer || (replaced >= 0 && p.replaced >= kMostReplacedHeld)) return false;
  const FileId id = id_of_fd(dir);
  auto it = std::find_if(p.folders.begin(), p.folders.end(), [&](const PendingFolder& f) { return f.id == id; });
  if (it == p.folders.end()) {
    const int kept = ::fcntl(dir, F_DUPFD_CLOEXEC, 3);
    if (kept < 0) return false;  // no descriptor to keep it by: flushed now instead
    p.folders.push_back(PendingFolder{id, kept, {}});
    it = p.folders.end() - 1;
  }
  if (replaced >= 0) {
    it->replaced.push_back(replaced);
    ++p.replaced;
  }
  return true;
}

// The flush of a folder a new name appeared in: now, or at flush_folders().
// `replaced` (or -1): the file the new name replaced, kept until the flush.
void flush_folder(int dir, int replaced = -1) {
  if (defer_flush(dir, replaced)) return;
  std::vector<int> held;
  if (replaced >= 0) held.push_back(replaced);
  if (const int failure = sync_folder(dir, held)) raise(failure);
}

// Gives the new file's inode, which has its name now, to stable storage: its
// data went before the name, but the link count that the name made is only in
// memory until this, and ext4 without a journal writes it back at its own
// pace, after the folder's new entry and after the deletion of a request that
// counted on it. On failure the file is dropped: the name goes again.
void sync_named(int fd, int dir, const std::string& name) {
  int r;
  do r = ::fsync(fd);
  while (r != 0 && errno == EINTR);
  if (r == 0) return;
  const int e = errno;
  // Our own file, named a moment ago, is taken back, so that no name leads
  // to it; a file put under the name since is another's and stays.
  struct stat ours {}, named {};
  if (::fstat(fd, &ours) == 0 && ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      ours.st_ino == named.st_ino && ours.st_dev == named.st_dev)
    (void)::unlinkat(dir, name.c_str(), 0);
  posix::raise_errno(HostOp::kWrite, e);
}

}  // namespace

void defer_folder_flushes(bool on) {
  PendingFolders& p = pending_folders();
  std::lock_guard<std::mutex> hold(p.lock);
  p.defer = on;
}

void flush_folders() {
  std::vector<PendingFolder> folders;
  {
    PendingFolders& p = pending_folders();
    std::lock_guard<std::mutex> hold(p.lock);
    folders.swap(p.folders);
    p.replaced = 0;
  }
  // Every folder is tried; the first failure is the one raised.
  int failure = 0;
  for (PendingFolder& f : folders) {
    posix::Fd held(f.dir);
    const int r = sync_folder(f.dir, f.replaced);
    if (failure == 0) failure = r;
  }
  if (failure != 0) raise(failure);
}

void install_interrupt_handlers() {
  for (int s : kHandledSignals) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sa.sa_flags = SA_RESETHAND;
    (void)sigemptyset(&sa.sa_mask);  // fixed, valid signals: these cannot fail
    for (int t : kHandledSignals) (void)sigaddset(&sa.sa_mask, t);
    (void)sigaction(s, &sa, nullptr);
  }
}

namespace {

volatile sig_atomic_t g_stop_noted = 0;

void on_stop(int) { g_stop_noted = 1; }

}  // namespace

void defer_interrupts() {
  for (int s : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sa.sa_flags = SA_RESTART;       // a command in hand goes on as if nothing came
    (void)sigemptyset(&sa.sa_mask);  // fixed, valid signals: these cannot fail
    (void)sigaction(s, &sa, nullptr);
  }
}

bool stop_noted() { return g_stop_noted != 0; }

NewFile NewFile::at(const Place& destination, bool replacing) {
  NewFile f;
  // Remote side: a hidden name beside the destination, renamed at commit.
  if (RemoteSide* r = remote_drive(destination.drive)) {
    f.fd_ = r->new_file(destination);
    return f;
  }
  f.drive_ = destination.drive;
  f.folder_fd_ = held_folder(destination);
  f.name_ = std::string(destination.name());
  // A file another program writes is not to be replaced: refused now, before
  // any data is copied, as DOS refused the open.
  if (replacing && posix::written_by_other(f.folder_fd_, f.name_)) posix::refuse_written_destination(f.drive_);
  if (!replacing && unnamed_files_work()) {
    f.fd_ = open_unnamed(f.folder_fd_);
    if (f.fd_ >= 0) return f;
    if (!host_has_no_unnamed(errno)) posix::raise_errno(HostOp::kMake, errno);
    g_unnamed_refused = true;
  }
  f.fd_ = open_named_temp(f.folder_fd_, f.temp_);
  return f;
}

std::optional<NewFile> NewFile::unnamed(const Place& destination) {
  if (remote_drive(destination.drive)) return std::nullopt;  // remote side: a server has no unnamed files
  if (!unnamed_files_work()) return std::nullopt;
  NewFile f;
  f.drive_ = destination.drive;
  f.folder_fd_ = held_folder(destination);
  f.name_ = std::string(destination.name());
  f.fd_ = open_unnamed(f.folder_fd_);
  if (f.fd_ >= 0) return f;
  if (!host_has_no_unnamed(errno)) posix::raise_errno(HostOp::kMake, errno);
  g_unnamed_refused = true;
  return std::nullopt;
}

NewFile::NewFile(NewFile&& other) noexcept
    : drive_(other.drive_),
      folder_fd_(std::exchange(other.folder_fd_, -1)),
      name_(std::move(other.name_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)) {
  other.temp_.clear();
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    discard();
    drive_ = other.drive_;
    folder_fd_ = std::exchange(other.folder_fd_, -1);
    name_ = std::move(other.name_);
    temp_ = std::move(other.temp_);
    other.temp_.clear();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

NewFile::~NewFile() { discard(); }

void NewFile::discard() noexcept {
  if (RemoteSide* r = remote_handle(fd_)) {  // remote side
    r->discard(std::exchange(fd_, -1));
    return;
  }
  // A file given up: what was written to it is dropped, so its close has
  // nothing to tell.
  if (fd_ >= 0) posix::close_reading(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    // A temporary name that cannot be removed is swept by a later run.
    (void)::unlinkat(folder_fd_, temp_.c_str(), 0);
    clear_pending();
  }
  temp_.clear();
  if (folder_fd_ >= 0) posix::close_reading(folder_fd_);
  folder_fd_ = -1;
}

bool NewFile::commit_new(const Stamp* mtime) {
  if (RemoteSide* r = remote_handle(fd_)) return r->commit(std::exchange(fd_, -1), mtime, false);  // remote side
  set_time(fd_, mtime);
  try {
    flush_data(fd_);
  } catch (...) {
    discard();
    throw;
  }
  if (!link_fd(fd_, folder_fd_, name_.c_str())) {
    const int e = errno;
    discard();
    if (e == EEXIST) return false;
    posix::raise_errno(HostOp::kMake, e);
  }
  try {
    sync_named(fd_, folder_fd_, name_);
  } catch (...) {
    discard();
    throw;
  }
  const int dir = folder_fd_;
  // The data and the inode were flushed (and checked) once the name was
  // given: this close has nothing left to lose.
  posix::close_reading(std::exchange(fd_, -1));
  folder_fd_ = -1;
  posix::Fd guard(dir);
  flush_folder(dir);
  return true;
}

void NewFile::commit(const Stamp* mtime) {
  if (RemoteSide* r = remote_handle(fd_)) {  // remote side
    r->commit(std::exchange(fd_, -1), mtime, true);
    return;
  }
  set_time(fd_, mtime);
  try {
    flush_data(fd_);
    if (temp_.empty()) {
      // An unnamed file gets its name in one step, complete.
      if (link_fd(fd_, folder_fd_, name_.c_str())) {
        sync_named(fd_, folder_fd_, name_);
        posix::close_reading(std::exchange(fd_, -1));  // flushed and checked above
        flush_folder(folder_fd_);
        discard();
        return;
      }
      if (errno != EEXIST) posix::raise_errno(HostOp::kMake, errno);
      // The name appeared meanwhile: name the file for a moment, then replace.
      name_unnamed(fd_, folder_fd_, temp_);
    }
    // A writer may have opened the file meanwhile: it is not replaced under it.
    if (posix::written_by_other(folder_fd_, name_)) posix::refuse_written_destination(drive_);
    // The file replaced keeps its storage until the rename is on the disk.
    posix::Fd replaced(hold_replaced(folder_fd_, name_));
    // The descriptor stays open over the rename: it holds the lock that
    // keeps the sweep of leftovers off this file.
    if (::renameat(folder_fd_, temp_.c_str(), folder_fd_, name_.c_str()) != 0) posix::raise_errno(HostOp::kMake, errno);
    clear_pending();
    temp_.clear();
    flush_folder(folder_fd_, replaced.release());
  } catch (...) {
    discard();
    throw;
  }
  discard();
}

}  // namespace dos::host
