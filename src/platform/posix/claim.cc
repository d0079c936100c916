// The Linux side of the request's claim: flock() on a second descriptor of
// the request's own open file.
//
// flock() is taken on the read-only descriptor the request is read with, so
// that the claim is of that very open, shared by its copies (inherited, or
// passed on a socket) and by nothing else. A byte-range lock of the open
// file kind (F_OFD_SETLK) would serve as well, but its exclusive form needs
// the file opened for writing: our rights on a client's request may not
// allow that, and every deny-write test of the request (ours included) would
// then see a writer. A descriptor of our own beside the file number's is no
// second open, so the share tests of the request are unchanged by it.
#include "platform/claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/drives.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/host_file.h"
#include "platform/posix/beneath.h"
#include "platform/posix/descriptor.h"
#include "platform/remote.h"

namespace dos {

namespace {

struct Claim {
  int request = -1;  // our own descriptor of the request's open file, locked
  host::FileId id;   // the file claimed
  int batch = -1;    // our own descriptor of the batch's open file
};
Claim g_claim;

// A descriptor of the same open file as `number`'s, close-on-exec.
int second_descriptor(int number) {
  const int fd = ::fcntl(handle_of(number), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) raise(err::kTooManyFiles);
  return fd;
}

// What the name leads to now (links followed inside the drive, as the
// request was opened); nullopt when nothing.
std::optional<host::FileId> id_at(const HostPath& where) {
  if (!where.exists) return std::nullopt;
  return where.id ? where.id : host::id_of(where.place);
}

HostPath resolved(std::string_view name) {
  Drives& d = drives();
  return d.resolve(d.full_path(name));
}

std::optional<host::FileId> now_at(std::string_view name) { return id_at(resolved(name)); }

// The exclusive lock, never waited for: false when another holds it; true,
// unlocked, where the file system keeps no such locks.
bool lock_exclusive(int fd, bool& locked) {
  int r;
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  locked = r == 0;
  return r == 0 || errno != EWOULDBLOCK;
}

void close_own(int& fd) {
  if (fd >= 0) posix::close_reading(fd);  // a copy: the file's own close is its number's
  fd = -1;
}

}  // namespace

bool claim_request(int number, std::string_view name) {
  release_claim();
  // Remote side: on a file server the request's deny-write open is the
  // claim, kept by the server between all its clients.
  if (host::remote_handle(handle_of(number)) != nullptr) {
    g_claim.id = now_at(name).value_or(host::FileId{});
    return true;
  }
  posix::Fd own(second_descriptor(number));
  bool locked = false;
  if (!lock_exclusive(own.fd, locked)) return false;
  struct stat st {};
  // Removed since we opened it: another instance carried it out meanwhile.
  if (::fstat(own.fd, &st) != 0 || st.st_nlink == 0) return false;
  const host::FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  // The name now leads elsewhere: that file is a request of its own.
  if (now_at(name) != id) return false;
  if (locked) g_claim.request = own.release();
  g_claim.id = id;
  return true;
}

// A second open of the batch's file, for reading: another program's exclusive
// open sees it as well as a copy of the writing one, and the batch's close
// after writing stays the close of its file number (what a watch of the
// folder sees). Where the file cannot be opened so, a copy of the writing
// descriptor holds it instead.
int reading_open_of(int number) {
  const std::string self = "/proc/self/fd/" + std::to_string(handle_of(number));
  const int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  return fd >= 0 ? fd : second_descriptor(number);
}

void hold_batch(int number) {
  close_own(g_claim.batch);
  // Remote side: the server keeps no claim for a second handle of ours.
  if (host::remote_handle(handle_of(number)) != nullptr) return;
  g_claim.batch = reading_open_of(number);
}

host::Handle claim_handle() { return g_claim.request; }

void delete_claimed(std::string_view name) {
  const HostPath where = resolved(name);
  if (id_at(where) != g_claim.id) raise(err::kFileNotFound);
  delete_resolved(where);
}

void release_claim() {
  close_own(g_claim.batch);
  close_own(g_claim.request);
  g_claim.id = host::FileId{};
}

}  // namespace dos
