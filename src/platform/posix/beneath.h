// posix/beneath.h: opening a place of a drive relative to its held root.
//
// open_beneath() resolves the place's names from the drive's root descriptor
// with openat2(RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS): the kernel follows a
// link only while its target stays below the root, and refuses absolute links
// and /proc's magic links. Where the kernel has no openat2 (ENOSYS), a walk
// of one name at a time with O_NOFOLLOW keeps the same rule: a link is read
// and its relative target walked in turn, never above the root; an absolute
// target is refused. A refusal reads as ENOENT (a link that leads out is as if
// nothing were there). Every descriptor is close-on-exec.
#pragma once

#include <sys/types.h>

#include "platform/host_fs.h"

namespace dos::posix {

// A descriptor of `p` opened with `flags` (and `mode` with O_CREAT or
// O_TMPFILE); -1 with errno.
int open_beneath(const host::Place& p, int flags, mode_t mode = 0);

// The parent folder of `p`, open for *at calls and fsync; -1 with errno.
int open_parent(const host::Place& p);

// Tests only: resolve by the walk even where openat2 exists.
void force_walk(bool on);

// Closes the descriptor when the guard goes (close_reading(): for a folder,
// an O_PATH place, a file opened for reading, or one nothing was written
// through before it was released to a checked close).
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  ~Fd();
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
  explicit operator bool() const { return fd >= 0; }
};

}  // namespace dos::posix
