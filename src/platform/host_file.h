// host_file.h: the host's file calls beneath files.h.
//
// open_host() opens a resolved place the way one of the four kinds needs it,
// with the share test of its kind (70 on a conflict), and gives the cut that
// is still due (write: the old content; append: a Ctrl-Z tail). Every handle
// is close-on-exec and the open never waits for another program. Reading
// opens follow links inside the drive (host_fs.h); writing and appending
// opens act on the name in its held folder and never follow a link there: a
// batch or log name taken by a link, a folder, a FIFO or a device is refused
// (75). An appending open holds an exclusive lock of the file until its
// handle is closed, so that programs appending to one file at once (korvane
// instances sharing a log) never write over each other's lines; a file that
// another program keeps locked beyond a quarter of a second is 70. Each call
// raises the number that its operation's error table gives for the host's
// failure. The Linux side is posix/host_file.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/drives.h"
#include "platform/files.h"
#include "platform/host_fs.h"

namespace dos::host {

struct Opened {
  Handle handle = -1;
  FileId id;
  std::optional<std::uint64_t> cut_at;  // cut the file here before the first write-out
};

// Identity of an existing file (links followed inside the drive); nullopt
// when there is none.
std::optional<FileId> id_of(const Place& place);

// 53, 67, 70, 75, 76 and the critical numbers, as the kind's table says.
// `own_check` gets the file's identity once it is open and before the share
// test, so that our own opens are judged first (it raises to refuse).
Opened open_host(const HostPath& where, OpenKind kind, const std::function<void(const FileId&)>& own_check);

// Writes all of data; `done` counts what reached the file. Returns 0, or the
// DOS number of the failure (61 when the disk took less than asked).
int write_all(Handle h, const char* data, std::size_t size, std::size_t& done) noexcept;
// Cuts the file to `length` bytes (the position stays); 0 or the DOS number.
int cut(Handle h, std::uint64_t length) noexcept;
// Releases the handle, even when the host reports a failure; 0 or the DOS number.
int close_handle(Handle h) noexcept;

}  // namespace dos::host
