#include "platform/posix/errors.h"

#include <cerrno>
#include <span>

#include "platform/error.h"

namespace dos::posix {

namespace {

struct Row {
  int errnum;
  int number;
};

// Critical conditions: the same number whatever the operation.
constexpr Row kCritical[] = {
    {EROFS, err::kPermissionDenied},       // write-protected disk
    {ETXTBSY, err::kPermissionDenied},     // held in a way that refuses us
    {EAGAIN, err::kPermissionDenied},      // another program's lease (O_NONBLOCK open)
    {EBUSY, err::kPermissionDenied},
    {ENXIO, err::kDeviceUnavailable},
    {ENODEV, err::kDeviceUnavailable},
    {ENOMEDIUM, err::kDiskNotReady},
    {EMEDIUMTYPE, err::kDiskMediaError},
    {EIO, err::kDeviceIoError},
};

// ENXIO on an open is a socket, or a FIFO that nobody reads: no file.
constexpr Row kOpenRead[] = {
    {ENOENT, err::kFileNotFound},   {ENOTDIR, err::kPathNotFound},   {EACCES, err::kPathFileAccess},
    {EPERM, err::kPathFileAccess},  {EISDIR, err::kPathFileAccess},  {ELOOP, err::kPathFileAccess},
    {ENXIO, err::kPathFileAccess},
};

constexpr Row kOpenWrite[] = {
    {ENOENT, err::kPathNotFound},   {ENOTDIR, err::kPathNotFound},   {EACCES, err::kPathFileAccess},
    {EPERM, err::kPathFileAccess},  {EISDIR, err::kPathFileAccess},  {ELOOP, err::kPathFileAccess},
    {ENXIO, err::kPathFileAccess},
    {ENOSPC, err::kTooManyFiles},   {EDQUOT, err::kTooManyFiles},    {EMLINK, err::kTooManyFiles},
};

// Appending differs from writing only in the number of an unknown failure.
constexpr std::span<const Row> kOpenAppend = kOpenWrite;

constexpr Row kDelete[] = {
    {ENOENT, err::kFileNotFound},   {ENOTDIR, err::kFileNotFound},   {EACCES, err::kPathFileAccess},
    {EPERM, err::kPathFileAccess},  {EISDIR, err::kPathFileAccess},
};

constexpr Row kIo[] = {
    {ENOSPC, err::kDiskFull},
    {EDQUOT, err::kDiskFull},
    {EFBIG, err::kDiskFull},
};

// Writing shares the rows of reading; what it cannot name is a write fault.
constexpr std::span<const Row> kWrite = kIo;

constexpr Row kMake[] = {
    {ENOENT, err::kPathNotFound},    {ENOTDIR, err::kPathNotFound},   {EEXIST, err::kPathFileAccess},
    {ENOTEMPTY, err::kPathFileAccess}, {EACCES, err::kPathFileAccess}, {EPERM, err::kPathFileAccess},
    {EISDIR, err::kPathFileAccess},  {ELOOP, err::kPathFileAccess},   {ENOSPC, err::kDiskFull},
    {EDQUOT, err::kDiskFull},        {EMLINK, err::kDiskFull},        {EFBIG, err::kDiskFull},
    {EMFILE, err::kTooManyFiles},    {ENFILE, err::kTooManyFiles},    {ENAMETOOLONG, err::kBadFileName},
};

struct Table {
  std::span<const Row> rows;
  int otherwise;
};

Table table_of(HostOp op) {
  switch (op) {
    case HostOp::kOpenRead: return {kOpenRead, err::kFileNotFound};
    case HostOp::kOpenWrite: return {kOpenWrite, err::kTooManyFiles};
    case HostOp::kOpenAppend: return {kOpenAppend, err::kPathFileAccess};
    case HostOp::kDelete: return {kDelete, err::kFileNotFound};
    case HostOp::kWrite: return {kWrite, err::kDeviceFault};
    case HostOp::kMake: return {kMake, err::kPathFileAccess};
    case HostOp::kIo: break;
  }
  return {kIo, err::kDeviceIoError};
}

}  // namespace

int dos_error(HostOp op, int errnum) noexcept {
  if (errnum == EWOULDBLOCK) errnum = EAGAIN;
  Table t = table_of(op);
  for (const Row& r : t.rows)
    if (r.errnum == errnum) return r.number;
  for (const Row& r : kCritical)
    if (r.errnum == errnum) return r.number;
  return t.otherwise;
}

void raise_errno(HostOp op, int errnum) { raise(dos_error(op, errnum)); }

}  // namespace dos::posix
