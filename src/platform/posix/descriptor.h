// posix/descriptor.h: releasing a descriptor whose close has nothing to tell.
//
// close_reading(fd) closes a descriptor that nothing was written through: a
// file opened only for reading, a folder, an O_PATH place. Such a close
// cannot lose data, and on Linux the descriptor is gone even when close()
// reports a failure, so its result is of no use: it is dropped here, once.
// close_listing(d) does the same for a folder listing (opendir, fdopendir).
// A descriptor that was written to is never closed here: its close is where
// a failed write-back shows, and the calls that release one check it
// (host::close_handle, host::File::close, the commit of a new file).
#pragma once

#include <dirent.h>
#include <unistd.h>

namespace dos::posix {

inline void close_reading(int fd) noexcept { (void)::close(fd); }

inline void close_listing(DIR* listing) noexcept { (void)::closedir(listing); }

}  // namespace dos::posix
