#include "platform/posix/share.h"

#include "platform/error.h"
#include "platform/posix/beneath.h"
#include "platform/posix/descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace dos {

namespace {

std::optional<ShareMeans> g_forced;
ShareMeans g_last = ShareMeans::kLease;
// Why the last test could not rule a holder out; empty when it could.
std::string g_unseen;
// The drive of the last destination refused because another program writes it.
std::atomic<int> g_refused_drive{-1};

// A lease break raises SIGIO, whose default action ends the process. The
// lease lives for microseconds, but a break in that window must not kill us.
void ignore_signal(int) {}

// True once SIGIO cannot end the process; while it could, no lease is taken
// (the test falls back to the scan).
bool handle_sigio_once() {
  static bool done = false;
  if (done) return true;
  struct sigaction old {};
  if (sigaction(SIGIO, nullptr, &old) != 0) return false;
  if (old.sa_handler == SIG_DFL && !(old.sa_flags & SA_SIGINFO)) {
    struct sigaction sa {};
    sa.sa_handler = ignore_signal;
    sa.sa_flags = SA_RESTART;
    (void)sigemptyset(&sa.sa_mask);  // cannot fail on a set of our own
    if (sigaction(SIGIO, &sa, nullptr) != 0) return false;
  }
  done = true;
  return true;
}

enum class LeaseAnswer { kFree, kHeld, kRefused };

// Takes the lease that the test needs and gives it back at once.
LeaseAnswer lease_probe(int fd, ShareTest test) {
  if (!handle_sigio_once()) return LeaseAnswer::kRefused;
  int type = test == ShareTest::kNoWriters ? F_RDLCK : F_WRLCK;
  if (fcntl(fd, F_SETLEASE, type) == 0) {
    // A lease we could not give back would stand in others' way for as long
    // as the descriptor lives: the file counts as held, and every caller
    // lets the descriptor go on that answer, and the lease with it.
    if (fcntl(fd, F_SETLEASE, F_UNLCK) != 0) return LeaseAnswer::kHeld;
    return LeaseAnswer::kFree;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) return LeaseAnswer::kHeld;
  return LeaseAnswer::kRefused;  // EACCES (not owner, no CAP_LEASE), EINVAL (no leases here), ...
}

// Reads a small /proc file into `buf`; false with errno when it cannot be
// read to its end (a part of it is no answer).
bool read_small(int dirfd, const char* name, std::string& buf) {
  int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  buf.clear();
  char chunk[4096];
  ssize_t n = 0;
  for (;;) {
    n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  const int e = errno;
  posix::close_reading(fd);
  errno = e;
  return n == 0;
}

// The open flags of descriptor `name` in a /proc/<pid>/fdinfo folder.
std::optional<unsigned long> fd_flags(int fdinfo_dir, const char* name) {
  std::string info;
  if (!read_small(fdinfo_dir, name, info)) return std::nullopt;
  std::size_t at = info.find("flags:");
  if (at == std::string::npos) return std::nullopt;
  return std::strtoul(info.c_str() + at + 6, nullptr, 8);
}

// A process whose descriptors cannot be looked at for a reason other than
// its end (ENOENT, ESRCH) or its belonging to another user (EACCES, EPERM,
// the documented limit of a scan without root) cannot be ruled out.
bool unseen(int e, const char* what) {
  if (e == ENOENT || e == ESRCH || e == EACCES || e == EPERM) return false;
  g_unseen = std::string(what) + ": " + std::strerror(e);
  return true;
}

// Whether the descriptors in /proc/<pid>/fd hold the file in a refused way.
bool fds_hold(int pid_dir, dev_t dev, ino_t ino, ShareTest test) {
  int fd_dir = openat(pid_dir, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_dir < 0) return unseen(errno, "a process's descriptors cannot be read");
  DIR* d = fdopendir(fd_dir);
  if (!d) {
    const int e = errno;
    posix::close_reading(fd_dir);
    return unseen(e, "a process's descriptors cannot be read");
  }
  bool held = false;
  int info_dir = -1;
  for (;;) {
    errno = 0;
    dirent* e = readdir(d);
    if (!e) {
      // A listing cut short leaves descriptors unseen.
      if (errno != 0) held = unseen(errno, "a process's descriptors cannot be read to their end");
      break;
    }
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    struct stat st {};
    if (fstatat(fd_dir, e->d_name, &st, 0) != 0 || st.st_ino != ino || st.st_dev != dev) continue;
    if (info_dir < 0) info_dir = openat(pid_dir, "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::optional<unsigned long> flags = info_dir < 0 ? std::nullopt : fd_flags(info_dir, e->d_name);
    if (flags && (*flags & O_PATH)) continue;
    // Flags that cannot be read: count the descriptor as a writer, to be safe.
    if (test == ShareTest::kNoOpeners || !flags || (*flags & O_ACCMODE) != O_RDONLY) {
      held = true;
      break;
    }
  }
  if (info_dir >= 0) posix::close_reading(info_dir);
  posix::close_listing(d);
  return held;
}

// Whether /proc/<pid>/maps shows a mapping of the file that the test refuses.
bool maps_hold(int pid_dir, dev_t dev, ino_t ino, ShareTest test) {
  std::string maps;
  if (!read_small(pid_dir, "maps", maps)) return unseen(errno, "a process's mappings cannot be read");
  // Each line: start-end perms offset major:minor inode path
  const char* p = maps.c_str();
  while (*p) {
    const char* nl = std::strchr(p, '\n');
    const char* perms = std::strchr(p, ' ');
    if (!perms || (nl && perms > nl)) break;
    ++perms;
    char* q = nullptr;
    std::strtoull(perms + 5, &q, 16);  // offset
    unsigned long major_no = std::strtoul(q, &q, 16);
    unsigned long minor_no = *q == ':' ? std::strtoul(q + 1, &q, 16) : 0;
    unsigned long long inode = std::strtoull(q, &q, 10);
    if (inode == ino && major(dev) == major_no && minor(dev) == minor_no) {
      bool writes = perms[1] == 'w' && perms[3] == 's';
      if (test == ShareTest::kNoOpeners || writes) return true;
    }
    if (!nl) break;
    p = nl + 1;
  }
  return false;
}

}  // namespace

void force_share_means(std::optional<ShareMeans> means) { g_forced = means; }

std::optional<char> take_sharing_violation() {
  const int drive = g_refused_drive.exchange(-1);
  if (drive < 0 || drive >= 26) return std::nullopt;
  return static_cast<char>('A' + drive);
}

std::string_view unseen_holder_reason() { return g_unseen; }

ShareMeans last_share_means() { return g_last; }

bool held_by_other(const std::filesystem::path& path, ShareTest test) {
  g_unseen.clear();
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  // EAGAIN: a lease of another program. No file is held by nobody; a file
  // that cannot be opened for the test cannot be cleared of holders.
  if (fd < 0) return errno != ENOENT;
  bool held = posix::held_by_other(fd, test);
  posix::close_reading(fd);
  return held;
}

std::optional<Holder> find_holder(const host::Place& place) {
  struct stat st {};
  posix::Fd fd(posix::open_beneath(place, O_PATH));
  if (!fd || fstat(fd.fd, &st) != 0) return std::nullopt;
  const pid_t pid = posix::scan_holder(st.st_dev, st.st_ino, ShareTest::kNoOpeners);
  if (pid == 0) return std::nullopt;
  if (pid < 0) return Holder{0, "unknown: " + g_unseen};
  Holder h{static_cast<int>(pid), {}};
  if (read_small(AT_FDCWD, ("/proc/" + std::to_string(pid) + "/comm").c_str(), h.program)) {
    while (!h.program.empty() && h.program.back() == '\n') h.program.pop_back();
  }
  return h;
}

namespace posix {

bool held_by_other(int fd, ShareTest test) {
  g_unseen.clear();
  if (g_forced != ShareMeans::kProcScan) {
    LeaseAnswer a = lease_probe(fd, test);
    if (a != LeaseAnswer::kRefused || g_forced == ShareMeans::kLease) {
      g_last = ShareMeans::kLease;
      return a == LeaseAnswer::kHeld;
    }
  }
  g_last = ShareMeans::kProcScan;
  struct stat st {};
  // A file we cannot even look at cannot be cleared of holders.
  if (fstat(fd, &st) != 0) {
    g_unseen = std::string("the file cannot be looked at: ") + std::strerror(errno);
    return true;
  }
  return scan_finds_holder(st.st_dev, st.st_ino, test);
}

bool written_by_other(int dir, const std::string& name) {
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // EAGAIN: another program's lease, an exclusive one, whose holder may
    // write what it caches. A file we may not read is asked of the scan.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    struct stat st {};
    if (errno != EACCES || fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      return false;
    return scan_holder(st.st_dev, st.st_ino, ShareTest::kNoWriters) > 0;
  }
  struct stat st {};
  const bool file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const bool held = file && held_by_other(fd, ShareTest::kNoWriters) && g_unseen.empty();
  close_reading(fd);
  return held;
}

void refuse_written_destination(int drive) {
  g_refused_drive = drive;
  raise(err::kPermissionDenied);
}

bool scan_finds_holder(dev_t dev, ino_t ino, ShareTest test) { return scan_holder(dev, ino, test) != 0; }

pid_t scan_holder(dev_t dev, ino_t ino, ShareTest test) {
  g_unseen.clear();
  DIR* proc = opendir("/proc");
  if (!proc) {
    g_unseen = std::string("/proc cannot be read: ") + std::strerror(errno);
    return -1;
  }
  const pid_t self = getpid();
  pid_t holder = 0;
  while (holder == 0) {
    errno = 0;
    dirent* e = readdir(proc);
    if (!e) {
      // A listing of /proc cut short leaves processes unseen.
      if (errno != 0 && unseen(errno == ENOENT ? EIO : errno, "/proc cannot be read to its end")) holder = -1;
      break;
    }
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const auto pid = static_cast<pid_t>(std::atol(e->d_name));
    if (pid == self) continue;
    int pid_dir = openat(dirfd(proc), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pid_dir < 0) continue;
    // A process whose descriptors could not be looked at is no known holder,
    // but one that cannot be ruled out.
    if (fds_hold(pid_dir, dev, ino, test) || maps_hold(pid_dir, dev, ino, test)) holder = g_unseen.empty() ? pid : -1;
    close_reading(pid_dir);
  }
  close_listing(proc);
  return holder;
}

}  // namespace posix

}  // namespace dos
