// batch_file.h: reading a batch file one line at a time, as DOS does.
//
// read_batch_line() opens the batch file through the host-file layer (on a
// drive, or by the host path given on our command line), goes to `offset`,
// reads the one line that starts there and closes the file again.
// The interpreter keeps nothing of a batch but that offset between lines, so
// its memory never depends on a batch's size, and a batch changed while it
// runs is read as it stands at each line. This is the only place where
// korvane-cmd reads a batch file.
//
// Lines end as every reader of lines in the programs ends them (lines.h: CR LF,
// CR alone, LF alone); zero bytes are dropped; a Ctrl-Z ends the file. At most
// `limit` bytes of a line are kept: a longer line is read past (not kept) and
// comes back cut, flagged so. Nothing here raises.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/host_fs.h"
#include "platform/text.h"

namespace cmd {

using dos::Text;

// A batch file: on a drive, or named by a host path on our command line.
struct BatchFile {
  std::optional<dos::host::Place> place;
  std::filesystem::path host;
};

struct BatchLine {
  enum class Status { kLine, kEnd, kMissing };
  Status status = Status::kEnd;  // kMissing: the file cannot be opened or read
  Text text;                     // the line without its end (at most `limit` bytes)
  bool cut = false;              // the line was longer than `limit`
  std::uint64_t next = 0;        // where the next line starts
};

BatchLine read_batch_line(const BatchFile& batch, std::uint64_t offset, std::size_t limit);

// The limit the interpreter reads batch lines with: a longer line is read
// past, not kept; no line of more than 127 characters is carried out, and
// this much of it still shows when echoed.
inline constexpr std::size_t kBatchLineLimit = dos::kMaxText;

// True when the batch file can be opened for reading (a regular file).
bool batch_readable(const BatchFile& batch);

}  // namespace cmd
