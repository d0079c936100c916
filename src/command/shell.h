// shell.h: the state of one korvane-cmd run and its ways to speak.
//
// A Shell holds what DOS keeps for a command interpreter: the echo setting,
// ERRORLEVEL, the batch file being run, and the three channels of the command
// in hand (redirection replaces them for one command). The current drive and
// each drive's current directory are the drive layer's (platform/drives.h);
// every command reaches files through the host-file layer
// (platform/host_fs.h), never by a host path.
//
// Output: say() writes a line to the command's standard output; complain()
// writes a DOS message to standard error, so that a command silenced with
// >NUL still shows why it failed. A line said into a file (a redirection to
// a file or NUL, or the next command's side of a pipe) ends with CR LF, as
// DOS writes its files; on the console (korvane's pipe, a terminal, CON) it
// ends with LF, a Linux line. write_out() passes bytes as they are (TYPE
// copies a file unchanged). Standard output is
// gathered and written when a command ends, when 4 KiB have gathered, before
// any message or question, and on flush(), so a COPY of a thousand files
// shows its names without a write for each.
//
// Raises (locate): 52 empty name, 64 bad characters, 68 a drive
// that does not exist, 71 a drive whose folder is missing, 76 a directory on
// the way that does not exist or a ".." above a drive's root.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "command/batch_file.h"
#include "platform/drives.h"
#include "platform/text.h"

namespace cmd {

using dos::Text;

// The batch file being carried out: its host file, the offset where its
// next line starts (the file is read a line at a time, batch_file.h), its
// name and arguments (%0 is the name as invoked, SHIFT moves the window).
class Progress;

struct BatchFrame {
  BatchFile file;
  std::uint64_t next = 0;
  std::vector<Text> args;
  std::size_t shift = 0;
  bool ended = false;  // a GOTO found no label: the batch ends here
  // korvane's batch (progress.h): its lines read for the first time, those
  // before read_to never, are the request's own.
  Progress* progress = nullptr;
  std::uint64_t read_to = 0;
};

// A DOS name made full and found on the host.
struct Located {
  Text dos;               // "D:\FILES\A.ZIP", without "." and ".."
  dos::host::Place host;  // the host entry, or where it would be made
  bool exists = false;
  bool is_directory = false;
  dos::host::Kind kind = dos::host::Kind::kMissing;
};

class Shell {
 public:

  // The channels of the command in hand and those the run started with.
  int in = 0, out = 1, err = 2;
  int console_in = 0, console_out = 1;
  bool out_to_file = false;  // `out` is a file: lines end with CR LF

  bool echo = true;
  // The code the last program left. DOS's own commands never change it and
  // korvane-cmd starts no program, so a run sees 0 throughout, as a fresh
  // DOS batch does.
  int errorlevel = 0;
  bool exiting = false;  // EXIT was given (or a fatal batch error)
  // A run for korvane ended between two lines, before the end of korvane's
  // batch: a stop came (host_fs.h, defer_interrupts).
  bool stopped = false;
  // A destination could not be made whole and durable: no room on a disk
  // (61), or a write or flush that failed (25). The run then ends with 61,
  // so that the caller keeps the work for later.
  mutable bool unfinished = false;
  BatchFrame* batch = nullptr;
  int call_depth = 0;
  // A command of a line is running (its redirections in place), and the
  // batches it started (CALL, a batch named outside any batch), which run
  // once it has ended and its redirections are undone.
  bool in_command = false;
  std::vector<BatchFrame> called;
  // The lines a run may read from batch files beyond the request's own
  // (korvane's runs only; 0: no budget). Once spent, the run ends with its
  // own message.
  std::uint64_t line_budget = 0;
  std::uint64_t lines_read = 0;
  bool budget_spent = false;
  // korvane's batch was not there, or went while it ran (its folder moved
  // away by a client): the run ends with kExitBatchLost, so that korvane
  // keeps the request rather than count it carried out.
  bool batch_lost = false;

  char current_drive() const;
  Text directory_of(char letter) const;  // "\" or "\DIR\SUB"; 68
  Text prompt() const;                   // as PROMPT says (prompt.h): "C:\DIR>" unless set

  // The drive layer's host place of a DOS name (made full with the drive's
  // current directory); 52, 64, 68, 71, 76 as above.
  Located locate(std::string_view name) const;

  void say(std::string_view line) const;       // line and its line end on `out`
  void write_out(std::string_view text) const;  // as it stands on `out`
  void complain(std::string_view message) const;  // message and LF on `err`
  void flush() const;                             // what say() gathered

  // Shows `question` and reads one answer line from `in`; nullopt when the
  // input has ended (no terminal, /dev/null): the caller's default holds.
  std::optional<char> ask(std::string_view question) const;

 private:
  mutable Text pending_;       // gathered standard output
  mutable int pending_fd_ = -1;  // the channel it is for
};

// The question COPY and MOVE ask before a file is replaced, "Overwrite NAME
// (Yes/No/All)?", unless told not to (a batch, /Y) or All was answered; no
// answer to be had (no terminal, /dev/null) overwrites, as a batch does.
class ReplaceQuestion {
 public:
  explicit ReplaceQuestion(bool prompt) : prompt_(prompt) {}
  bool may_replace(const Shell& shell, const Text& shown);

 private:
  bool prompt_;
  bool all_ = false;
};

// Writes all of `s` to the channel. A reader gone is passed over; output a
// file did not take is counted (and a disk without room marks the run as
// out of room, 61), so that a redirection can tell its file is not whole.
void write_all(int fd, std::string_view s);
// True once output into a file of the run was lost (no room, a write failure).
bool output_left_unfinished();
struct OutputFailures {
  unsigned count = 0;  // writes that lost output so far
  int last = 0;        // the DOS number of the last one
};
OutputFailures output_failures();

}  // namespace cmd
