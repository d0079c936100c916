// run_record.h: how far the run of a request's batch has come.
//
// korvane keeps one record beside each batch it runs: the batch's host name
// with ".run" after it (LAN00001.BAT.run), which is no DOS name, so that no
// command of any batch can see, name or touch it. The record says which
// request it speaks for (the request file's identity, size and times of its
// last change, as korvane opened it) and where the run stands:
//   kFresh     made for this request; no interpreter has taken it yet;
//   kRunning   an interpreter took it: every line before `resume_at` (an
//              offset of the batch, at the start of a line) is done, and
//              `digest` is the interpreter's digest of those lines;
//   kComplete  the batch ran to its end.
// A request written anew under the same name (another file, another size or
// time) is another request: its record starts afresh. Only a regular file of
// our own with no other name is a record: a link, a second name of another
// file, a FIFO or the like that a client of the share puts under the name is
// never read as one or written through (korvane puts a record of its own in
// its place).
//
// Records are kept in the folders of host drives only: beside a batch on a
// drive of a file server (platform/remote.h) there is none, and a run there
// is judged as one without a record.
//
// Calling sequence. korvane: for_request() before the run (none there, one
// that cannot be read, or one of another request is replaced by a fresh one);
// reread() after it; complete() once the run is judged complete;
// wait_written() before the request goes; remove() once the request is gone.
// The interpreter: existing() at the start of korvane's batch, begin() where
// it starts, advance() before each line after the first, complete() at the
// batch's end. advance() puts the record on the disk before it returns (one
// write of less than a sector, in place), after the data and names of the
// lines it speaks of were flushed: it never says more than is on stable
// storage. complete() only starts that write, so that the disk writes the
// word while korvane deletes the batch and looks at the destinations; its
// wait_written() before the request goes waits for the rest of it. The record
// is not flushed itself:
// the disk's next flush, which the next line's command makes, makes it
// stable, so that a power cut loses at most the word of the last line done
// (and a kill nothing).
//
// Raises the host's numbers: for_request() when the record cannot be made
// (75 a folder or a link under its name, 61 no room, 76 the folder gone);
// begin(), advance() and complete() 25 or 61 when the write fails,
// make_stable() when the flush fails. existing(), reread() and remove() never raise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host_fs.h"

namespace dos {

enum class RunState { kFresh, kRunning, kComplete };

struct RunProgress {
  RunState state = RunState::kFresh;
  std::uint64_t resume_at = 0;
  std::uint64_t digest = 0;
};

class RunRecord {
 public:
  // The record beside `batch` for the request whose status (of the open
  // request file) is `request`.
  static RunRecord for_request(const host::Place& batch, const host::Status& request);
  // The record beside `batch` as it stands; nullopt when there is none (or
  // none that can be read).
  static std::optional<RunRecord> existing(const host::Place& batch);
  static void remove(const host::Place& batch);

  RunRecord(RunRecord&& other) noexcept;
  RunRecord& operator=(RunRecord&& other) noexcept;
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;
  ~RunRecord();

  const RunProgress& progress() const { return progress_; }
  // Reads again what an interpreter wrote meanwhile; the progress stays as
  // it was when the record cannot be read.
  void reread();

  void begin(std::uint64_t at, std::uint64_t digest);
  void advance(std::uint64_t at, std::uint64_t digest);
  void complete();
  // Waits until the disk has what was written through this record or any
  // other of the same file (complete() only starts that write).
  void wait_written();
  // Flushes the record to stable storage: for a wait that may be long, in
  // which no line comes whose flush would.
  void make_stable();

  // The record's host name beside the batch's.
  static std::string name_beside(std::string_view batch_name);

  // What the record holds of its request: identity, size, times of change.
  struct Request {
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;
    bool operator==(const Request&) const = default;
  };

 private:
  RunRecord(int fd, const Request& request, const RunProgress& progress)
      : fd_(fd), request_(request), progress_(progress) {}
  void write(bool flush, bool wait = true);

  int fd_ = -1;
  Request request_;
  RunProgress progress_;
};

}  // namespace dos
