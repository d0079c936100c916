// posix/share.h: the share test on one of our own descriptors.
//
// `fd` must be our only open of the file (a dup of it is fine); for kNoWriters
// it must be open read-only. The lease is tried first (the SIGIO that a lease
// break would raise is handled before the first one), then the scan of
// /proc/<pid>/fd, fdinfo and maps of every other process. Non-root, the scan
// sees only processes of our own user.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/share.h"

namespace dos::posix {

bool held_by_other(int fd, ShareTest test);

// True when another process is seen with the regular file `name` of the
// folder `dir` open for writing (share.h, take_sharing_violation); false when
// there is none there, or no writer is seen. A link is never followed.
bool written_by_other(int dir, const std::string& name);
// Raises 70 for a destination of drive `drive` that another program writes.
[[noreturn]] void refuse_written_destination(int drive);

// The scan alone, for the file (dev, ino); skips our own pid and O_PATH.
bool scan_finds_holder(dev_t dev, ino_t ino, ShareTest test);
// The same scan; the pid of the first holder found, 0 when none.
pid_t scan_holder(dev_t dev, ino_t ino, ShareTest test);

}  // namespace dos::posix
