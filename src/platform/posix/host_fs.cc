// The Linux side of the host-file layer: every call on a drive's files goes
// through a descriptor that open_beneath() resolved (posix/beneath.h).
#include "platform/host_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/names.h"
#include "platform/policy.h"
#include "platform/remote.h"
#include "platform/posix/beneath.h"
#include "platform/posix/change_rule.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/errors.h"
#include "platform/posix/share.h"

namespace dos::host {

namespace {

using posix::Fd;
using posix::HostOp;

constexpr char kCtrlZ = 26;
constexpr std::size_t kBufferSize = 1 << 20;
constexpr std::size_t kCopyChunk = std::size_t{1} << 30;

Kind kind_of_mode(mode_t m) {
  if (S_ISREG(m)) return Kind::kFile;
  if (S_ISDIR(m)) return Kind::kFolder;
  return Kind::kOther;
}

Status status_from(const struct stat& st) {
  Status s;
  s.kind = kind_of_mode(st.st_mode);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime = Stamp{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
  s.ctime = Stamp{static_cast<std::int64_t>(st.st_ctim.tv_sec), static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
  s.read_only = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  s.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return s;
}

void need_ready(int drive) {
  if (!drive_ready(drive)) raise(err::kDiskNotReady);
}

// The parent folder of `p`, held for a change in it; 76 when it is gone.
Fd parent_of(const Place& p) {
  Fd dir(posix::open_parent(p));
  if (!dir) {
    if (errno != ENOENT && errno != ENOTDIR) posix::raise_errno(HostOp::kMake, errno);
    need_ready(p.drive);
    raise(err::kPathNotFound);
  }
  return dir;
}

std::string name_of(const Place& p) { return std::string(p.name()); }

// The entry itself (a link is not followed), from the held folder.
bool entry_stat(int dir, const std::string& name, struct stat& st) {
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The entries of an open folder in the host's order, read a little at a
// time: the kernel's work grows with the entries it hands out, so a search
// that stops at its first match does not pay for the whole folder.
class EntryStream {
 public:
  explicit EntryStream(int fd) : fd_(fd) {}

  const dirent64* next() {
    for (;;) {
      if (at_ >= filled_ && !refill()) return nullptr;
      const auto* e = reinterpret_cast<const dirent64*>(buf_.data() + at_);
      at_ += e->d_reclen;
      if (e->d_ino != 0) return e;  // a slot without a file, as readdir() skips it
    }
  }

 private:
  static constexpr std::size_t kFirst = 4096;
  static constexpr std::size_t kLargest = 32768;

  bool refill() {
    buf_.resize(buf_.empty() ? kFirst : std::min(buf_.size() * 2, kLargest));
    ssize_t n;
    do n = ::getdents64(fd_, buf_.data(), buf_.size());
    while (n < 0 && errno == EINTR);
    at_ = 0;
    filled_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    return filled_ > 0;
  }

  int fd_;
  std::vector<char> buf_;
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
};

// Errors of copy_file_range that mean "not here": read and write instead.
bool kernel_refuses(int e) { return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EBADF; }

void pump_by_buffer(Handle from, Handle to, bool text, long long size) {
  std::unique_ptr<char[]> buf(new char[kBufferSize]);
  long long left = size;
  while (left != 0) {
    const std::size_t want =
        left > 0 && static_cast<unsigned long long>(left) < kBufferSize ? static_cast<std::size_t>(left) : kBufferSize;
    std::size_t n = read_some(from, buf.get(), want);
    if (n == 0) return;
    if (left > 0) left -= static_cast<long long>(n);
    if (text) {
      if (const void* z = std::memchr(buf.get(), kCtrlZ, n)) {
        write_fully(to, buf.get(), static_cast<std::size_t>(static_cast<const char*>(z) - buf.get()));
        return;
      }
    }
    write_fully(to, buf.get(), n);
  }
}

}  // namespace

// --- Looking things up -------------------------------------------------------------

Status status_of(const Place& p) {
  if (RemoteSide* r = remote_drive(p.drive)) return r->status_of(p);  // remote side
  Fd fd(posix::open_beneath(p, O_PATH));
  struct stat st {};
  if (fd && ::fstat(fd.fd, &st) == 0) return status_from(st);
  if (p.is_root()) need_ready(p.drive);
  return Status{};
}

namespace {

// A listing costs one unit (about one status call of an absent name) per KiB
// of the folder's size, at least a few for its open and first read.
constexpr std::uint64_t kListingBytesPerUnit = 1024;
constexpr std::uint64_t kLeastListing = 4;

// What is in the held folder under `name`, links followed from the drive's
// root so that only a target inside the drive counts.
Status status_in(int dir, const Place& place, const std::string& name) {
  struct stat st {};
  if (!entry_stat(dir, name, st)) return Status{};
  if (!S_ISLNK(st.st_mode)) return status_from(st);
  return status_of(place.child(name));
}

std::uint64_t listing_cost_of(int dir) {
  struct stat st {};
  if (::fstat(dir, &st) != 0) return 0;
  return std::max(static_cast<std::uint64_t>(st.st_size) / kListingBytesPerUnit, kLeastListing);
}

// The entries of the held folder (links not followed) whose names differ
// from `dos_name` only in the case of ASCII letters, `dos_name` itself left
// out: every such spelling is asked for, at most 2^11 - 1 of them.
std::vector<std::string> twins_in(int dir, std::string_view dos_name) {
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < dos_name.size(); ++i)
    if (ascii_upper(dos_name[i]) >= 'A' && ascii_upper(dos_name[i]) <= 'Z') letters.push_back(i);
  std::vector<std::string> found;
  std::string spelling(dos_name);
  for (std::uint32_t mask = 0; mask < (std::uint32_t{1} << letters.size()); ++mask) {
    for (std::size_t b = 0; b < letters.size(); ++b) {
      const char c = ascii_upper(dos_name[letters[b]]);
      spelling[letters[b]] = (mask >> b) & 1 ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (spelling == dos_name) continue;
    struct stat st {};
    if (entry_stat(dir, spelling, st)) found.push_back(spelling);
  }
  return found;
}

// The first entry of the folder, in the host's order, that is a case twin of
// `dos_name` and passes `wanted`; by a listing.
template <class Wanted>
std::optional<Found> first_listed_twin(const Place& dir, std::string_view dos_name, Wanted wanted) {
  std::optional<Folder> folder = Folder::try_open(dir);
  if (!folder) return std::nullopt;
  std::optional<Found> found;
  folder->each([&](const Entry& e) {
    if (!same_ignoring_case(e.name, dos_name) || !is_dos_name(e.name)) return true;
    const Status st = folder->entry_status(e.name);
    if (!wanted(st)) return true;
    found = Found{std::string(e.name), st};
    return false;
  });
  return found;
}

bool visible(const Status& st) { return st.kind != Kind::kMissing; }

}  // namespace

std::uint64_t twin_probe_cost(std::string_view dos_name) {
  if (!is_dos_name(dos_name)) return 0;
  unsigned letters = 0;
  for (char c : dos_name) letters += ascii_upper(c) >= 'A' && ascii_upper(c) <= 'Z';
  return (std::uint64_t{1} << letters) - 1;
}

std::uint64_t folder_listing_cost(const Place& dir) {
  if (remote_drive(dir.drive)) return 0;  // remote side: the server finds twins itself
  Fd held(posix::open_beneath(dir, O_PATH | O_DIRECTORY));
  return held ? listing_cost_of(held.fd) : 0;
}

namespace {
TwinSource* g_twin_source = nullptr;
}  // namespace

void set_twin_source(TwinSource* source) { g_twin_source = source; }

std::optional<Found> find_name(const Place& dir, std::string_view dos_name) {
  if (RemoteSide* r = remote_drive(dir.drive)) return r->find_name(dir, dos_name);  // remote side
  const Status exact = status_of(dir.child(dos_name));
  if (exact.kind != Kind::kMissing) return Found{std::string(dos_name), exact};
  return find_twin(dir, dos_name);
}

std::optional<Found> find_twin(const Place& dir, std::string_view dos_name) {
  if (RemoteSide* r = remote_drive(dir.drive)) return r->find_name(dir, dos_name);  // remote side
  if (!is_dos_name(dos_name)) return std::nullopt;  // only 8.3 names have twins the DOS side sees
  // The twins a watch of the folder knows of, else those the probes find
  // (where probing costs less than a listing); a watch that knows of none
  // answers without a look at the folder.
  std::optional<std::vector<std::string>> twins =
      g_twin_source != nullptr ? g_twin_source->twins_of(dir, dos_name) : std::nullopt;
  if (twins && twins->empty()) return std::nullopt;
  // The folder held for the probe needs no right to read it, only to pass.
  Fd held(posix::open_beneath(dir, O_PATH | O_DIRECTORY));
  if (!held) return std::nullopt;
  if (!twins && twin_probe_cost(dos_name) <= listing_cost_of(held.fd)) twins = twins_in(held.fd, dos_name);
  if (twins) {
    std::optional<Found> only;
    int seen = 0;
    for (const std::string& t : *twins) {
      const Status st = status_in(held.fd, dir, t);
      if (!visible(st)) continue;
      if (++seen == 1) only = Found{t, st};
    }
    if (seen <= 1) return only;
  }
  return first_listed_twin(dir, dos_name, visible);
}

std::optional<std::string> find_spelling(const Place& dir, std::string_view dos_name) {
  if (RemoteSide* r = remote_drive(dir.drive)) return r->find_spelling(dir, dos_name);  // remote side
  // Only an 8.3 name is asked for: one name of the held folder, never a path.
  if (!is_dos_name(dos_name)) return std::nullopt;
  Fd held(posix::open_beneath(dir, O_PATH | O_DIRECTORY));
  if (!held) return std::nullopt;
  struct stat st {};
  const std::string exact(dos_name);
  if (entry_stat(held.fd, exact, st)) return exact;
  std::vector<std::string> twins = twins_in(held.fd, dos_name);
  if (twins.size() <= 1) return twins.empty() ? std::nullopt : std::optional<std::string>(std::move(twins.front()));
  const std::optional<Found> first = first_listed_twin(dir, dos_name, [](const Status&) { return true; });
  // A folder that lets us pass but not read: any twin is the name's.
  return first ? first->name : twins.front();
}

// --- Listing ------------------------------------------------------------------------

std::optional<Folder> Folder::try_open(const Place& p) {
  if (RemoteSide* r = remote_drive(p.drive)) {  // remote side
    const Handle h = r->open_folder(p);
    if (h < 0 && p.is_root()) need_ready(p.drive);
    return h < 0 ? std::nullopt : std::optional<Folder>(Folder(p, h));
  }
  const int fd = posix::open_beneath(p, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  if (fd < 0) {
    if (p.is_root()) need_ready(p.drive);
    return std::nullopt;
  }
  return Folder(p, fd);
}

Folder Folder::open(const Place& p) {
  std::optional<Folder> f = try_open(p);
  if (!f) raise(err::kPathNotFound);
  return std::move(*f);
}

Folder::Folder(Folder&& other) noexcept : place_(std::move(other.place_)), fd_(other.fd_) { other.fd_ = -1; }

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) (void)File(fd_).close();
    place_ = std::move(other.place_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Folder::~Folder() {
  // A listing's close has nothing to tell.
  if (fd_ >= 0) (void)File(fd_).close();
}

void Folder::each(const std::function<bool(const Entry&)>& take, std::uint32_t from, std::int64_t cookie) const {
  if (RemoteSide* r = remote_handle(fd_)) return r->each(fd_, take, from, cookie);  // remote side
  std::uint32_t place = 0;
  if (cookie != 0 && ::lseek(fd_, static_cast<off_t>(cookie), SEEK_SET) == static_cast<off_t>(cookie)) {
    place = from;
  } else if (::lseek(fd_, 0, SEEK_SET) != 0) {
    return;  // a folder that cannot be read from its start has no names to give
  }
  EntryStream entries(fd_);
  while (const dirent64* e = entries.next()) {
    const std::string_view name = e->d_name;
    const std::uint32_t here = place++;  // "." and ".." have their places too
    if (name == "." || name == "..") continue;
    if (!take(Entry{name, here, static_cast<std::int64_t>(e->d_off)})) return;
  }
}

Status Folder::entry_status(std::string_view name) const {
  if (RemoteSide* r = remote_handle(fd_)) return r->entry_status(fd_, name);  // remote side
  return status_in(fd_, place_, std::string(name));
}

// --- Opening files ---------------------------------------------------------------------

File::File(File&& other) noexcept : h_(other.h_) { other.h_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // A File written to is flushed (flush_data) or closed (close()) by its
    // user, who looks at the result; what is left here has nothing to tell.
    (void)close();
    h_ = other.h_;
    other.h_ = -1;
  }
  return *this;
}

// As in operator=: a File's writes are checked by flush_data() or close().
File::~File() { (void)close(); }

Handle File::release() { return std::exchange(h_, -1); }

int File::close() noexcept {
  if (h_ < 0) return 0;
  const int h = std::exchange(h_, -1);
  if (RemoteSide* r = remote_handle(h)) return r->close(h);  // remote side
  // On Linux the descriptor is gone even when close() reports a failure.
  if (::close(h) != 0 && errno != EINTR) return posix::dos_error(HostOp::kIo, errno);
  return 0;
}

namespace {

// An opened regular file, back in blocking mode; anything else is refused.
File checked_regular(Fd fd, Status* st) {
  struct stat s {};
  if (::fstat(fd.fd, &s) != 0) posix::raise_errno(HostOp::kOpenRead, errno);
  if (!S_ISREG(s.st_mode)) raise(err::kPathFileAccess);
  // A regular file never blocks anyway; the flag goes for the sake of the
  // kernel's copy calls, and a failure to clear it changes nothing for them.
  // It is the only status flag the opens that come here set (none appends),
  // so no look at them is needed first.
  (void)::fcntl(fd.fd, F_SETFL, 0);
  if (st) *st = status_from(s);
  return File(fd.release());
}

}  // namespace

File open_read(const Place& p, Status* st) {
  if (RemoteSide* r = remote_drive(p.drive)) return File(r->open_read(p, st));  // remote side
  Fd fd(posix::open_beneath(p, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT && p.is_root()) need_ready(p.drive);
    posix::raise_errno(HostOp::kOpenRead, errno);
  }
  return checked_regular(std::move(fd), st);
}

File open_append(const Place& p, Status* st) {
  if (RemoteSide* r = remote_drive(p.drive)) return File(r->open_append(p, st));  // remote side
  Fd dir = parent_of(p);
  const FileId judged = posix::check_change_at(dir.fd, p);
  // The name itself is never followed: what is appended to is the file that
  // the held folder lists under it.
  Fd fd(::openat(dir.fd, name_of(p).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) posix::raise_errno(errno == ENOENT ? HostOp::kOpenRead : HostOp::kOpenAppend, errno);
  Status opened;
  File f = checked_regular(std::move(fd), &opened);
  // A file without write bits is read-only to the DOS side. The kernel lets
  // root write it all the same, so the rule is ours, judged on the file opened.
  if (opened.read_only) raise(err::kPathFileAccess);
  // Another file put under the name since the rule judged it (a second
  // name of a protected file, swapped in) is judged as it was opened.
  if (!(opened.id == judged)) posix::check_change_at(dir.fd, p, f.handle());
  if (::lseek(f.handle(), 0, SEEK_END) < 0) posix::raise_errno(HostOp::kIo, errno);
  if (st) *st = opened;
  return f;
}

// --- Changes ---------------------------------------------------------------------------

namespace {

struct HeldRemoved {
  bool on = false;
  std::vector<int> fds;  // O_PATH descriptors of files whose last name is gone
};

HeldRemoved& held_removed() {
  static HeldRemoved h;
  return h;
}

constexpr unsigned long kExtMagic = 0xEF53;  // ext2, ext3 and ext4

// The file system of device `dev` (folder `dir` on it) is ext2/3/4: asked
// once per device, since removals come in runs on the same one (a device
// keeps its file system while it is mounted).
bool on_ext(int dir, dev_t dev) {
  thread_local dev_t known_dev = 0;
  thread_local bool known_ext = false;
  thread_local bool known = false;
  if (known && known_dev == dev) return known_ext;
  struct statfs fs {};
  if (::fstatfs(dir, &fs) != 0) return false;
  known = true;
  known_dev = dev;
  known_ext = (static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL) == kExtMagic;
  return known_ext;
}

// A descriptor that keeps the storage of the file `st` describes (the entry
// `name` of `dir`) past the removal of its name, when that is asked for and
// worth it; -1 otherwise. Only on ext2/3/4, where the wait was measured and
// a descriptor is a plain reference: a network file system may rename a
// file removed while its client holds it (NFS) or refuse the removal.
int hold_for_removal(int dir, const std::string& name, const struct stat& st) {
  HeldRemoved& h = held_removed();
  if (!h.on || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_blocks == 0) return -1;
  if (!on_ext(dir, st.st_dev)) return -1;
  return ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

void hold_removed_files(bool on) {
  held_removed().on = on;
  if (!on) release_removed_files();
}

void release_removed_files() {
  for (const int fd : std::exchange(held_removed().fds, {})) posix::close_reading(fd);
}

void remove_file(const Place& p) {
  if (RemoteSide* r = remote_drive(p.drive)) return r->remove_file(p);  // remote side
  Fd dir = parent_of(p);
  // The entry judged is the one removed: looked at once, by the rule's look.
  struct stat st {};
  posix::check_change_at(dir.fd, p, -1, &st);
  const std::string name = name_of(p);
  // Nothing there when judged: the look again gives the reason (one that
  // finds a file now found one the rule did not judge, and removes nothing).
  if (st.st_mode == 0) posix::raise_errno(HostOp::kDelete, entry_stat(dir.fd, name, st) ? ENOENT : errno);
  if (S_ISDIR(st.st_mode)) raise(err::kPathFileAccess);
  if (S_ISLNK(st.st_mode)) {
    // A link is the file it leads to, for the DOS side: one that leads out
    // of the drive (or nowhere) is not there; a read-only target is kept.
    const Status target = status_of(p);
    if (target.kind == Kind::kMissing) raise(err::kFileNotFound);
    if (target.read_only) raise(err::kPathFileAccess);
  } else if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    raise(err::kPathFileAccess);
  }
  // The file held is the one the entry named a moment ago; should a writer
  // have put another under the name since, the one removed goes at once, as
  // without holding, and the one held at the next release.
  Fd held(hold_for_removal(dir.fd, name, st));
  if (::unlinkat(dir.fd, name.c_str(), 0) != 0) posix::raise_errno(HostOp::kDelete, errno);
  HeldRemoved& h = held_removed();
  if (held && h.fds.size() < kMostHeldRemoved) h.fds.push_back(held.release());
}

void make_folder(const Place& p) {
  if (RemoteSide* r = remote_drive(p.drive)) return r->make_folder(p);  // remote side
  Fd dir = parent_of(p);
  posix::check_change_at(dir.fd, p);
  if (::mkdirat(dir.fd, name_of(p).c_str(), 0777) != 0) posix::raise_errno(HostOp::kMake, errno);
}

void remove_folder(const Place& p) {
  if (RemoteSide* r = remote_drive(p.drive)) return r->remove_folder(p);  // remote side
  Fd dir = parent_of(p);
  posix::check_change_at(dir.fd, p);
  const std::string name = name_of(p);
  struct stat st {};
  if (!entry_stat(dir.fd, name, st)) raise(err::kPathNotFound);
  if (!S_ISDIR(st.st_mode)) raise(err::kPathFileAccess);
  if (::unlinkat(dir.fd, name.c_str(), AT_REMOVEDIR) == 0) return;
  // A folder that still holds something reads as DOS's "not a folder, or not empty".
  if (errno == ENOTEMPTY || errno == EEXIST) raise(err::kPathNotFound);
  posix::raise_errno(HostOp::kMake, errno);
}

bool rename_entry(const Place& from, const Place& to, bool replace) {
  // Remote side: a rename stays on one share of one server.
  if (RemoteSide* r = remote_drive(from.drive)) return r->rename_entry(from, to, replace);
  if (remote_drive(to.drive)) return false;
  Fd from_dir = parent_of(from);
  Fd to_dir = parent_of(to);
  posix::check_change_at(from_dir.fd, from);
  posix::check_change_at(to_dir.fd, to);
  const std::string a = name_of(from), b = name_of(to);
  // A file another program writes is not replaced under it (share.h).
  if (replace && posix::written_by_other(to_dir.fd, b)) posix::refuse_written_destination(to.drive);
  // A file replaced keeps its storage until the rename is on the disk (as
  // NewFile's commit does: a discard must not zero the old name's blocks
  // while the new name may still be only in memory).
  const Fd replaced(replace ? ::openat(to_dir.fd, b.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1);
  int r = ::renameat2(from_dir.fd, a.c_str(), to_dir.fd, b.c_str(), replace ? 0 : RENAME_NOREPLACE);
  if (r != 0 && errno == EINVAL && !replace) {
    // A file system without RENAME_NOREPLACE: the name is looked at first.
    struct stat st {};
    if (entry_stat(to_dir.fd, b, st)) raise(err::kPathFileAccess);
    r = ::renameat(from_dir.fd, a.c_str(), to_dir.fd, b.c_str());
  }
  if (r != 0 && errno == EXDEV) return false;
  if (r != 0) posix::raise_errno(errno == ENOENT ? HostOp::kDelete : HostOp::kMake, errno);
  // The new name (and the old one's absence) must outlive a power cut.
  if (::fsync(to_dir.fd) != 0) posix::raise_errno(HostOp::kWrite, errno);
  struct stat sa {}, sb {};
  const bool one_folder = ::fstat(from_dir.fd, &sa) == 0 && ::fstat(to_dir.fd, &sb) == 0 && sa.st_dev == sb.st_dev &&
                          sa.st_ino == sb.st_ino;
  if (!one_folder && ::fsync(from_dir.fd) != 0) posix::raise_errno(HostOp::kWrite, errno);
  return true;
}

void flush_folder_of(const Place& p) {
  Fd dir = parent_of(p);
  while (::fsync(dir.fd) != 0)
    if (errno != EINTR) posix::raise_errno(HostOp::kWrite, errno);
}

std::uint64_t free_bytes(const Place& p) {
  if (RemoteSide* r = remote_drive(p.drive)) return r->free_bytes(p);  // remote side
  Fd fd(posix::open_beneath(p, O_PATH));
  struct statvfs vfs {};
  if (!fd || ::fstatvfs(fd.fd, &vfs) != 0) return 0;
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// --- Data ---------------------------------------------------------------------------------

Status status_of_handle(Handle h) {
  if (remote_handle(h)) raise(err::kDeviceIoError);  // remote side: the server tells no status of an open file
  struct stat st {};
  if (::fstat(h, &st) != 0) posix::raise_errno(HostOp::kIo, errno);
  return status_from(st);
}

std::size_t read_some(Handle h, char* buf, std::size_t size) {
  if (RemoteSide* r = remote_handle(h)) return r->read_some(h, buf, size);  // remote side
  for (;;) {
    const ssize_t n = ::read(h, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) posix::raise_errno(HostOp::kIo, errno);
  }
}

std::size_t read_at(Handle h, char* buf, std::size_t size, std::uint64_t offset) {
  if (RemoteSide* r = remote_handle(h)) return r->read_at(h, buf, size, offset);  // remote side
  for (;;) {
    const ssize_t n = ::pread(h, buf, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) posix::raise_errno(HostOp::kIo, errno);
  }
}

void write_fully(Handle h, const char* data, std::size_t size) {
  if (RemoteSide* r = remote_handle(h)) {  // remote side
    std::size_t done = 0;
    if (const int e = r->write_all(h, data, size, done)) raise(e);
    return;
  }
  while (size > 0) {
    const ssize_t n = ::write(h, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) posix::raise_errno(HostOp::kWrite, errno);
    if (n == 0) raise(err::kDiskFull);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void pump(Handle from, Handle to, bool text, long long size) {
  if (text) return pump_by_buffer(from, to, true, -1);
  // Remote side: the kernel cannot copy what a server holds.
  if (remote_handle(from) || remote_handle(to)) return pump_by_buffer(from, to, false, size);
  // With the size known, the copy ends when it is reached, without asking
  // once more for an end of file.
  long long left = size;
  for (;;) {
    if (left == 0) return;
    const std::size_t chunk =
        left > 0 && static_cast<unsigned long long>(left) < kCopyChunk ? static_cast<std::size_t>(left) : kCopyChunk;
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, chunk, 0);
    if (n == 0) return;
    if (n > 0) {
      if (left > 0) left -= n;
      continue;
    }
    if (errno == EINTR) continue;
    if (kernel_refuses(errno)) return pump_by_buffer(from, to, false, left);
    if (errno == EIO) raise(err::kDeviceIoError);
    posix::raise_errno(HostOp::kWrite, errno);
  }
}

bool seek_to(Handle h, std::uint64_t offset) {
  if (RemoteSide* r = remote_handle(h)) return r->seek_to(h, offset);  // remote side
  return ::lseek(h, static_cast<off_t>(offset), SEEK_SET) >= 0; }

void cut_to(Handle h, std::uint64_t length) {
  if (RemoteSide* r = remote_handle(h)) {  // remote side
    if (const int e = r->cut(h, length)) raise(e);
    return;
  }
  while (::ftruncate(h, static_cast<off_t>(length)) != 0)
    if (errno != EINTR) posix::raise_errno(HostOp::kWrite, errno);
}

void flush_data(Handle h) {
  // Remote side: each write was answered once the server had it; the
  // protocol's flush is not offered by the client library.
  if (remote_handle(h)) return;
  while (::fdatasync(h) != 0)
    if (errno != EINTR) posix::raise_errno(HostOp::kWrite, errno);
}

// --- The interpreter's own channels ----------------------------------------------------------

File open_null(bool for_writing) {
  const int fd = ::open("/dev/null", (for_writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) posix::raise_errno(HostOp::kOpenRead, errno);
  return File(fd);
}

Handle duplicate(Handle h) { return ::fcntl(h, F_DUPFD_CLOEXEC, 3); }

int write_channel(Handle h, std::string_view s) noexcept {
  if (RemoteSide* r = remote_handle(h)) {  // remote side: output redirected to a file on a share
    std::size_t done = 0;
    return r->write_all(h, s.data(), s.size(), done);
  }
  while (!s.empty()) {
    const ssize_t n = ::write(h, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    // A reader gone (EPIPE) is passed over, as the console of a finished
    // reader; anything else lost output and is told (61 for no room).
    if (n < 0) return errno == EPIPE ? 0 : posix::dos_error(HostOp::kWrite, errno);
    if (n == 0) return err::kDiskFull;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::optional<char> read_byte(Handle h) {
  char c = 0;
  if (RemoteSide* r = remote_handle(h)) {  // remote side: input redirected from a file on a share
    try {
      if (r->read_some(h, &c, 1) == 1) return c;
    } catch (const DosError&) {
      // A failure reads as the end, as on a host file.
    }
    return std::nullopt;
  }
  for (;;) {
    const ssize_t n = ::read(h, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

bool is_terminal(Handle h) { return ::isatty(h) != 0; }

File make_scratch() {
  const int fd = ::memfd_create("korvane-pipe", MFD_CLOEXEC);
  if (fd < 0) posix::raise_errno(HostOp::kMake, errno);
  return File(fd);
}

File open_read_host(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) posix::raise_errno(HostOp::kOpenRead, errno);
  return checked_regular(std::move(fd), nullptr);
}

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int n = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return static_cast<unsigned>(std::max(n, 1));
}

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace dos::host
