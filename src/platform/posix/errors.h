// posix/errors.h: host error codes (errno) as DOS error numbers.
//
// The one table of both programs: a part per kind of operation, each written
// once, in errors.cc; the critical conditions (write-protected, no medium, I/O
// failure...) are one part shared by all kinds. korvane-cmd turns the numbers
// into its messages (command/messages.h); nothing else maps errno.
#pragma once

namespace dos::posix {

enum class HostOp {
  kOpenRead,    // opening for reading: unknown failures are 53
  kOpenWrite,   // opening or creating for writing: unknown failures are 67
  kOpenAppend,  // opening or creating for appending: unknown failures are 75
  kDelete,      // deleting: unknown failures are 53
  kIo,          // reading, cutting, closing: unknown failures are 57
  kWrite,       // writing and flushing data: no room is 61, unknown failures are 25
  kMake,        // making, naming or renaming an entry (a file, a folder): no
                // room is 61, a name taken is 75, unknown failures are 75
};

int dos_error(HostOp op, int errnum) noexcept;

// Raises the DOS number of `errnum` for the operation.
[[noreturn]] void raise_errno(HostOp op, int errnum);

}  // namespace dos::posix
