#include "platform/posix/beneath.h"

#include "platform/posix/descriptor.h"
#include "platform/posix/roots.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dos::posix {

namespace {

std::atomic<bool> g_no_openat2{false};
std::atomic<bool> g_force_walk{false};

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path
constexpr int kAgainTries = 8;

int retry_openat(int dir, const char* name, int flags, mode_t mode) {
  int fd;
  do fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The names of a relative path; "." and empty names dropped.
std::deque<std::string> names_of(std::string_view rel) {
  std::deque<std::string> out;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view n = rel.substr(start, end - start);
    if (!n.empty() && n != ".") out.emplace_back(n);
    start = end + 1;
  }
  return out;
}

// The target of link `name` in `dir`, pushed in front of `todo`; false with
// errno when it cannot be read or leaves the root. An absolute target counts
// only when it names a place below the drive's own folder (`prefix`): it is
// then walked from the root (`restart`).
bool expand_link(int dir, const std::string& name, std::deque<std::string>& todo, int& links,
                 const std::string& prefix, bool& restart) {
  if (++links > kMaxLinks) {
    errno = ELOOP;
    return false;
  }
  char target[PATH_MAX];
  const ssize_t n = ::readlinkat(dir, name.c_str(), target, sizeof target - 1);
  if (n < 0) return false;
  std::string_view t(target, static_cast<std::size_t>(n));
  restart = false;
  if (!t.empty() && t[0] == '/') {
    const bool below = !prefix.empty() && t.substr(0, prefix.size()) == prefix &&
                       (t.size() == prefix.size() || t[prefix.size()] == '/');
    if (!below) {
      errno = ENOENT;
      return false;
    }
    t.remove_prefix(prefix.size());
    restart = true;
  }
  if (t.empty() && !restart) {
    errno = ENOENT;
    return false;
  }
  std::deque<std::string> more = names_of(t);
  todo.insert(todo.begin(), more.begin(), more.end());
  return true;
}

// The walk: one name at a time from held descriptors, never letting the
// kernel follow a link (O_NOFOLLOW), taking ".." from our own stack, so never
// above the root.
int walk(int root, std::string_view rel, int flags, mode_t mode, const std::string& prefix) {
  std::vector<Fd> stack;
  stack.emplace_back(retry_openat(root, ".", O_PATH | O_DIRECTORY, 0));
  if (!stack.back()) return -1;
  std::deque<std::string> todo = names_of(rel);
  if (todo.empty()) return retry_openat(root, ".", flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW), mode);
  int links = 0;
  const bool follow_last = (flags & O_NOFOLLOW) == 0;
  while (!todo.empty()) {
    const std::string name = todo.front();
    todo.pop_front();
    const int dir = stack.back().fd;
    if (name == "..") {
      if (stack.size() == 1) {
        errno = ENOENT;
        return -1;
      }
      stack.pop_back();
      if (todo.empty()) return retry_openat(stack.back().fd, ".", flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW), mode);
      continue;
    }
    if (!todo.empty()) {
      Fd next(retry_openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW, 0));
      if (next) {
        stack.push_back(std::move(next));
        continue;
      }
      if (errno != ENOTDIR && errno != ELOOP) return -1;
      bool restart = false;
      if (!expand_link(dir, name, todo, links, prefix, restart)) {
        if (errno == EINVAL) errno = ENOTDIR;  // no link: a file on the way
        return -1;
      }
      if (restart) stack.resize(1);
      continue;
    }
    const int fd = retry_openat(dir, name.c_str(), flags | O_NOFOLLOW, mode);
    if (fd >= 0) {
      struct stat st {};
      if (!follow_last || (flags & O_PATH) == 0 || ::fstat(fd, &st) != 0 || !S_ISLNK(st.st_mode)) return fd;
      close_reading(fd);  // O_PATH opened the link itself: follow it
    } else if (!follow_last || (errno != ELOOP && errno != ENOTDIR)) {
      return -1;
    }
    bool restart = false;
    if (!expand_link(dir, name, todo, links, prefix, restart)) {
      if (errno == EINVAL) errno = flags & O_DIRECTORY ? ENOTDIR : ELOOP;
      return -1;
    }
    if (restart) stack.resize(1);
    if (todo.empty()) return retry_openat(stack.back().fd, ".", flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW), mode);
  }
  errno = ENOENT;
  return -1;
}

int openat2_beneath(int root, const char* path, int flags, mode_t mode) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | __O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename somewhere on the system while a ".." was walked, and the
  // kernel could not be sure that it stayed beneath; it asks to be tried
  // again. (A lease of another program gives EAGAIN too: after the tries the
  // walk answers for it.)
  for (int tries = 0; tries < kAgainTries;) {
    const long fd = ::syscall(SYS_openat2, root, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EAGAIN) ++tries;
    else if (errno != EINTR) return -1;
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

Fd::~Fd() {
  if (fd >= 0) close_reading(fd);
}

void force_walk(bool on) { g_force_walk = on; }

int open_beneath(const host::Place& p, int flags, mode_t mode) {
  const int root = root_fd(p.drive);
  if (root < 0) return -1;
  const auto prefix = [&] { return root_path(p.drive); };
  const char* path = p.rel.empty() ? "." : p.rel.c_str();
  if (!g_no_openat2 && !g_force_walk) {
    const int fd = openat2_beneath(root, path, flags, mode);
    if (fd >= 0) return fd;
    // The kernel refuses every absolute link: one that names a place in the
    // drive's own folder is walked instead, by the same rule, and so is a
    // path the kernel could not be sure of while names were being renamed.
    // Anything else that leaves the root is as if nothing were there.
    if (errno == EXDEV || errno == EAGAIN) {
      const int walked = walk(root, p.rel, flags, mode, prefix());
      if (walked < 0 && errno == EXDEV) errno = ENOENT;
      return walked;
    }
    if (errno != ENOSYS) return -1;
    g_no_openat2 = true;
  }
  return walk(root, p.rel, flags, mode, prefix());
}

int open_parent(const host::Place& p) { return open_beneath(p.parent(), O_RDONLY | O_DIRECTORY | O_NONBLOCK); }

}  // namespace dos::posix

namespace dos::host {

Place Place::child(std::string_view n) const {
  Place c{drive, rel};
  if (!c.rel.empty()) c.rel += '/';
  c.rel += n;
  return c;
}

Place Place::parent() const {
  const std::size_t slash = rel.rfind('/');
  return Place{drive, slash == std::string::npos ? std::string() : rel.substr(0, slash)};
}

std::string_view Place::name() const {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string_view(rel) : std::string_view(rel).substr(slash + 1);
}

}  // namespace dos::host
