// The drive roots: opened once by the operator's path, asked again only
// without following links, or handed down by korvane (posix/roots.h).
#include "platform/posix/roots.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/posix/descriptor.h"
#include "platform/remote.h"

namespace dos::posix {

namespace {

struct Root {
  std::filesystem::path folder;  // as mapped
  std::string path;              // canonical: the kernel's name of the folder when it was opened
  int fd = -1;
  host::FileId id;
  int fault = 0;  // errno of the last look that found no folder; 0 when it did
};

std::array<Root, 26>& roots() {
  static std::array<Root, 26> r;
  return r;
}

// Worker threads of a copy look roots up beside the main thread.
std::mutex& roots_lock() {
  static std::mutex m;
  return m;
}

bool g_handed = false;

bool valid_drive(int drive) { return drive >= 0 && drive < 26; }

host::FileId id_of(const struct stat& st) {
  return host::FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The descriptor moved to kRootDescriptorBase or above (kept where it is when
// that cannot be done: it still works, it may only be taken by a start).
int moved_up(int fd) {
  if (fd < 0 || fd >= kRootDescriptorBase) return fd;
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, kRootDescriptorBase);
  if (high < 0) return fd;
  close_reading(fd);
  return high;
}

// The kernel's name of an open folder; empty when it has none to give.
std::string kernel_name(int fd) {
  char buf[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0 || buf[0] != '/') return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

// A folder held as a root: its identity read, false (and closed) when it is
// no folder.
bool take_folder(Root& r, int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (fd >= 0) close_reading(fd);
    return false;
  }
  r.fd = moved_up(fd);
  r.id = id_of(st);
  return true;
}

void let_go(Root& r) {
  if (r.fd >= 0) close_reading(r.fd);
  r.fd = -1;
  r.id = host::FileId{};
}

// The first and only open of a root by the operator's path, following its
// links; the canonical path is what later checks ask for.
void open_by_mapping(Root& r) {
  const int fd = ::open(r.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  r.fault = fd < 0 ? errno : 0;
  if (take_folder(r, fd)) {
    r.path = kernel_name(r.fd);
    if (!r.path.empty()) return;
  }
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(r.folder, ec), ec);
  r.path = ec ? std::string() : canonical.string();
}

// A walk from "/" one name at a time, never through a link: for a kernel
// without openat2.
int walk_no_links(const std::string& path) {
  int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::size_t at = 1;
  while (dir >= 0 && at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == ".") continue;
    const int next = name == ".." ? -1 : ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int e = name == ".." ? ELOOP : errno;
    close_reading(dir);
    dir = next;
    errno = e;
  }
  return dir;
}

// The folder at `path` (absolute), no link followed anywhere on it; -1 with
// errno.
int open_no_links(const std::string& path) {
  if (path.empty() || path[0] != '/') {
    errno = ENOENT;
    return -1;
  }
  struct open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS) return walk_no_links(path);
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
}

// What the path of one mapped root leads to now, against what is held.
std::optional<host::RootNews> recheck(int drive, Root& r) {
  using What = host::RootNews::What;
  const bool held = r.fd >= 0;
  const int fd = open_no_links(r.path);
  r.fault = fd < 0 ? errno : 0;
  // The folder held, still there: it is only looked at, never moved up (the
  // check of every pass costs one open, one status call and one close).
  struct stat st {};
  if (held && fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && id_of(st) == r.id) {
    close_reading(fd);
    return std::nullopt;
  }
  Root now;
  const bool there = take_folder(now, fd);
  if (!there && !held) return std::nullopt;
  const host::RootNews news{drive, !there ? What::kNotReady : held ? What::kNewFolder : What::kReady, r.path};
  let_go(r);
  if (there) {
    r.fd = now.fd;
    r.id = now.id;
  }
  return news;
}

}  // namespace

int root_fd(int drive) {
  std::lock_guard<std::mutex> hold(roots_lock());
  if (!valid_drive(drive) || roots()[static_cast<std::size_t>(drive)].fd < 0) {
    errno = ENOENT;
    return -1;
  }
  return roots()[static_cast<std::size_t>(drive)].fd;
}

std::string root_path(int drive) {
  if (!valid_drive(drive)) return {};
  std::lock_guard<std::mutex> hold(roots_lock());
  Root& r = roots()[static_cast<std::size_t>(drive)];
  // A handed root's name is asked of the kernel when first needed (an
  // absolute link met): most runs meet none.
  if (r.path.empty() && r.fd >= 0) r.path = kernel_name(r.fd);
  return r.path;
}

std::vector<HeldRoot> held_roots() {
  std::lock_guard<std::mutex> hold(roots_lock());
  std::vector<HeldRoot> out;
  for (int d = 0; d < 26; ++d) {
    const Root& r = roots()[static_cast<std::size_t>(d)];
    if (r.fd >= 0) out.push_back(HeldRoot{d, r.fd, r.id});
  }
  return out;
}

}  // namespace dos::posix

namespace dos::host {

using posix::Root;

void set_drive_folder(int drive, const std::filesystem::path& folder) {
  if (!posix::valid_drive(drive)) return;
  // Remote side: a drive on a file server is the side's to reach, and has no
  // root here.
  const bool remote = is_remote_folder(folder.native());
  mark_remote_drive(drive, remote);
  if (RemoteSide* side = remote_side()) side->map(drive, remote ? folder.native() : std::string());
  std::lock_guard<std::mutex> hold(posix::roots_lock());
  Root& r = posix::roots()[static_cast<std::size_t>(drive)];
  if (remote) {
    posix::let_go(r);
    r.folder = folder;
    r.path.clear();
    return;
  }
  if (posix::g_handed) {
    // The roots are korvane's: the name is kept for messages only.
    r.folder = folder;
    if (folder.empty()) posix::let_go(r);
    return;
  }
  if (r.fd >= 0 && r.folder == folder) return;
  posix::let_go(r);
  r.folder = folder;
  r.path.clear();
  if (!folder.empty()) posix::open_by_mapping(r);
}

bool drive_ready(int drive) {
  if (RemoteSide* side = remote_drive(drive)) return side->ready(drive);  // remote side
  std::lock_guard<std::mutex> hold(posix::roots_lock());
  return posix::valid_drive(drive) && posix::roots()[static_cast<std::size_t>(drive)].fd >= 0;
}

std::string drive_fault(int drive) {
  if (!posix::valid_drive(drive) || remote_drive(drive)) return {};
  std::lock_guard<std::mutex> hold(posix::roots_lock());
  const Root& r = posix::roots()[static_cast<std::size_t>(drive)];
  if (r.fd >= 0 || r.folder.empty()) return {};
  switch (r.fault) {
    case ENOENT: return "no such folder";
    case ENOTDIR: return "not a folder";
    case ELOOP: return "a link";
    case 0: return "not a folder";  // opened, but no folder was there
    default: return std::strerror(r.fault);
  }
}

const std::filesystem::path& drive_folder(int drive) {
  static const std::filesystem::path none;
  if (!posix::valid_drive(drive)) return none;
  return posix::roots()[static_cast<std::size_t>(drive)].folder;
}

std::vector<RootNews> recheck_roots() {
  std::lock_guard<std::mutex> hold(posix::roots_lock());
  std::vector<RootNews> out;
  for (int d = 0; d < 26; ++d) {
    Root& r = posix::roots()[static_cast<std::size_t>(d)];
    if (r.folder.empty() || r.path.empty()) continue;
    if (std::optional<RootNews> news = posix::recheck(d, r)) out.push_back(std::move(*news));
  }
  return out;
}

std::string handed_roots() {
  std::string out;
  for (const posix::HeldRoot& h : posix::held_roots()) {
    if (!out.empty()) out += ',';
    out += static_cast<char>('A' + h.drive);
    out += ':';
    out += std::to_string(h.fd);
  }
  return out;
}

bool take_handed_roots() {
  const char* value = std::getenv(kRootsVariable);
  if (value == nullptr) return false;
  std::lock_guard<std::mutex> hold(posix::roots_lock());
  posix::g_handed = true;
  for (Root& r : posix::roots()) posix::let_go(r);
  // "C:64,D:65": a letter, a colon and a descriptor number for each.
  std::string_view rest = value;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view one = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (one.size() < 3 || one[1] != ':' || one[0] < 'A' || one[0] > 'Z') continue;
    const std::string digits(one.substr(2));
    char* end = nullptr;
    const long fd = std::strtol(digits.c_str(), &end, 10);
    if (end == digits.c_str() || *end != '\0' || fd < 0 || fd > INT_MAX) continue;
    Root& r = posix::roots()[static_cast<std::size_t>(one[0] - 'A')];
    posix::let_go(r);
    // Ours from now on: no program this one starts gets it.
    if (::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0) continue;
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    r.fd = static_cast<int>(fd);
    r.id = posix::id_of(st);
  }
  return true;
}

bool roots_handed() {
  std::lock_guard<std::mutex> hold(posix::roots_lock());
  return posix::g_handed;
}

}  // namespace dos::host
