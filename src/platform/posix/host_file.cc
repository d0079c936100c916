#include "platform/host_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/posix/errors.h"
#include "platform/posix/beneath.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/share.h"
#include "platform/remote.h"

namespace dos::host {

namespace {

using posix::HostOp;

constexpr char kCtrlZ = 26;
constexpr std::uint64_t kCtrlZTail = 128;

FileId id_from(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Judged by mode bits alone, not by what this process may do: 0444 is read-only, 0464 is not.
bool read_only(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

using OwnCheck = std::function<void(const FileId&)>;

Opened open_for_reading(const HostPath& where, OpenKind kind, const OwnCheck& own_check) {
  if (!where.exists) raise(err::kFileNotFound);
  Status st;
  File f = open_read(where.place, &st);
  own_check(st.id);
  ShareTest test = kind == OpenKind::kReadDenyWrite ? ShareTest::kNoWriters : ShareTest::kNoOpeners;
  if (posix::held_by_other(f.handle(), test)) raise(err::kPermissionDenied);
  // release() takes the descriptor from f, whose destructor would otherwise close it; on a raise
  // above, that destructor does the cleaning up.
  return Opened{f.release(), st.id, std::nullopt};
}

// Where an append starts: on the first Ctrl-Z of the last 128 bytes, else the end.
std::optional<std::uint64_t> ctrl_z_in_tail(int fd, std::uint64_t size) {
  std::uint64_t n = std::min(size, kCtrlZTail);
  char tail[kCtrlZTail];
  std::uint64_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, tail + got, n - got, static_cast<off_t>(size - n + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) posix::raise_errno(HostOp::kOpenAppend, errno);
    // The file shrank after its size was taken; only the bytes that arrived are searched.
    if (r == 0) break;
    got += static_cast<std::uint64_t>(r);
  }
  const char* z = std::find(tail, tail + got, kCtrlZ);
  if (z == tail + got) return std::nullopt;
  return size - n + static_cast<std::uint64_t>(z - tail);
}

// Appends are made under an exclusive lock of the file, from the open (where
// the position is chosen: the end, or a Ctrl-Z in the tail) to the close
// (where the buffered line is written): several programs appending to one
// file (instances of korvane sharing a log) then never write over each
// other's lines. Its holders are appenders, each for a moment, so it is waited
// for, but only so long: a file that another program keeps locked is
// refused as a sharing conflict (70), never a stall.
constexpr long kAppendLockWaitNs = 250'000'000;

void lock_for_append(int fd) {
  long waited = 0;
  long pause_ns = 20'000;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    // A file system without such locks: the append goes on as ever.
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    if (waited >= kAppendLockWaitNs) raise(err::kPermissionDenied);
    const timespec pause{0, pause_ns};
    (void)nanosleep(&pause, nullptr);  // an interrupted pause only makes the next try sooner
    waited += pause_ns;
    pause_ns = std::min(pause_ns * 2, 10'000'000L);
  }
}

// The name in its held folder, made or opened for writing without following
// a link: a link, a folder, a FIFO or a device under the name is refused.
Opened open_for_writing(const HostPath& where, OpenKind kind, const OwnCheck& own_check) {
  const bool append = kind == OpenKind::kAppendCompat;
  const HostOp op = append ? HostOp::kOpenAppend : HostOp::kOpenWrite;
  if (where.exists && where.kind != Kind::kFile) raise(err::kPathFileAccess);
  posix::Fd dir(posix::open_parent(where.place));
  if (dir.fd < 0) posix::raise_errno(op, errno == ENOENT ? ENOTDIR : errno);
  const std::string name(where.place.name());
  const int flags = (append ? O_RDWR : O_WRONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
  bool created = false;
  posix::Fd g;
  do g.fd = openat(dir.fd, name.c_str(), flags | O_CREAT | O_EXCL, 0666);
  while (g.fd < 0 && errno == EINTR);
  created = g.fd >= 0;
  if (g.fd < 0 && errno != EEXIST) posix::raise_errno(op, errno);
  if (g.fd < 0) {
    do g.fd = openat(dir.fd, name.c_str(), flags);
    while (g.fd < 0 && errno == EINTR);
    // ELOOP: a link; ENXIO: a FIFO nobody reads; both are no file to write.
    if (g.fd < 0 && (errno == ELOOP || errno == ENXIO)) raise(err::kPathFileAccess);
    if (g.fd < 0) posix::raise_errno(op, errno);
  }
  struct stat st {};
  if (fstat(g.fd, &st) != 0) posix::raise_errno(op, errno);
  if (!S_ISREG(st.st_mode)) raise(err::kPathFileAccess);
  own_check(id_from(st));
  if (read_only(st)) raise(err::kPathFileAccess);
  if (!append && !created && posix::held_by_other(g.fd, ShareTest::kNoOpeners)) raise(err::kPermissionDenied);
  // A regular file never blocks; the flag only goes for tidiness. It is the
  // only status flag this open set, so no look at them is needed first.
  (void)fcntl(g.fd, F_SETFL, 0);
  if (append) lock_for_append(g.fd);
  Opened o{-1, id_from(st), std::nullopt};
  // Taken under the lock: another appender may have written since the open.
  if (append && fstat(g.fd, &st) != 0) posix::raise_errno(op, errno);
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (!append) {
    if (size > 0) o.cut_at = 0;
  } else if (size > 0) {
    o.cut_at = ctrl_z_in_tail(g.fd, size);
    if (lseek(g.fd, static_cast<off_t>(o.cut_at.value_or(size)), SEEK_SET) < 0) posix::raise_errno(op, errno);
  }
  o.handle = g.release();
  return o;
}

}  // namespace

std::optional<FileId> id_of(const Place& place) {
  const Status st = status_of(place);
  if (st.kind == Kind::kMissing) return std::nullopt;
  return st.id;
}

Opened open_host(const HostPath& where, OpenKind kind, const OwnCheck& own_check) {
  // Remote side: the server is asked with the kind's own share mode.
  if (RemoteSide* r = remote_drive(where.place.drive)) return r->open_host(where, kind, own_check);
  if (kind == OpenKind::kReadDenyWrite || kind == OpenKind::kReadExclusive) return open_for_reading(where, kind, own_check);
  return open_for_writing(where, kind, own_check);
}

int write_all(Handle h, const char* data, std::size_t size, std::size_t& done) noexcept {
  if (RemoteSide* r = remote_handle(h)) return r->write_all(h, data, size, done);  // remote side
  done = 0;
  while (done < size) {
    ssize_t n = write(h, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return posix::dos_error(HostOp::kIo, errno);
    if (n == 0) return err::kDiskFull;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int cut(Handle h, std::uint64_t length) noexcept {
  if (RemoteSide* r = remote_handle(h)) return r->cut(h, length);  // remote side
  while (ftruncate(h, static_cast<off_t>(length)) != 0)
    if (errno != EINTR) return posix::dos_error(HostOp::kIo, errno);
  return 0;
}

int close_handle(Handle h) noexcept {
  if (RemoteSide* r = remote_handle(h)) return r->close(h);  // remote side
  // On Linux the descriptor is gone even when close() reports a failure.
  if (close(h) != 0 && errno != EINTR) return posix::dos_error(HostOp::kIo, errno);
  return 0;
}

}  // namespace dos::host
