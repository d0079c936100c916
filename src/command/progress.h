// progress.h: korvane's batch, carried on where an earlier run of it stopped.
//
// A run for korvane carries out one batch, korvane's, beside which korvane
// keeps a run record (platform/run_record.h). resume() reads it as the batch
// starts: an earlier run that stopped part way goes on at its first line not
// done, provided that every line before that one is the line the record
// speaks of (their digest) and can be passed over without changing what the
// rest does: blank lines and COPY, DEL, ERASE, MD, MKDIR, RD, RMDIR, REN,
// RENAME, MOVE, TYPE, DIR, REM, VER, CLS and ECHO, whose ON and OFF are taken
// as they stand. Anything else before it (a label, CALL, GOTO, IF, FOR, SET,
// CD, a drive change, SHIFT, EXIT, PAUSE, another batch, a word with a
// variable in it) makes the batch run whole, as a batch without a record does.
//
// While the batch runs, each of its lines is recorded as done before the next
// one starts (on the disk, and after its command flushed what it made), as long
// as a resume after it could be made: not after a line that left the run
// unfinished (a destination without room), nor past one that cannot be
// passed over. Lines that do nothing when run again (blank lines, REM, ECHO ON
// and ECHO OFF alone, as korvane's "@echo off") are recorded with the next
// line that does something, so that they cost no write of their own.
// stopped() records the line boundary a stop came at, finish() the batch's
// end. A record that cannot be written is written no more: the run goes on as
// without one. Nothing here raises.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "command/batch_file.h"
#include "platform/run_record.h"

namespace cmd {

class Shell;

class Progress {
 public:
  explicit Progress(const BatchFile& batch);

  // Where the batch starts (0, or the line to go on at), with the echo
  // setting of the lines passed over put in `shell`.
  std::uint64_t resume(Shell& shell);
  // The line `line`, read at `at`, is the next of the batch to run: every
  // line before it is done.
  void line_starts(const Shell& shell, std::uint64_t at, const BatchLine& line);
  // The run stops at `at`, between two lines of the batch.
  void stopped(const Shell& shell, std::uint64_t at);
  // The batch ran to its end.
  void finish();
  // A line left a destination unmade: the request is kept and a later run
  // goes on at that line, so the run ends here rather than run the lines
  // after it twice.
  bool ends_unfinished(const Shell& shell) const;

 private:
  void record(std::uint64_t at);

  BatchFile batch_;
  std::optional<dos::RunRecord> record_;
  bool recording_ = false;      // a resume after the lines so far could be made
  std::uint64_t recorded_ = 0;  // the boundary the record says
  std::uint64_t digest_ = 0;    // of the lines before the next one
  bool runs_again_freely_ = false;  // every line since the boundary written does nothing when run again
};

// The digest of a batch's lines after `line` (its text, and where the next
// one starts), continuing `digest`; kFirstDigest before any line.
inline constexpr std::uint64_t kFirstDigest = 0xcbf29ce484222325ull;
std::uint64_t line_digest(std::uint64_t digest, std::string_view text, std::uint64_t next);

// True when a line of korvane's batch can be passed over on a resume; ECHO
// ON and OFF set `echo` as they would.
bool passes_over(std::string_view line, bool& echo);

}  // namespace cmd
