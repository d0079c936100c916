// files.h: numbered files with DOS access and sharing modes.
//
// File numbers 1..255 name open files in one process-wide table. The four
// kinds of open are the four the program uses; each learns at the moment of
// the open what other programs hold (share.h) and fails with 70 on a conflict.
// Lines end with CR LF on writing; on reading CR LF, CR alone and LF alone
// each end a line (lines.h), zero bytes are dropped and Ctrl-Z ends the data. Writes are buffered (512 bytes); a short write raises 61.
//
// A failing close leaves the number bound so that it can be retried; a file
// that is given up instead is released with discard_file().
//
// Raises (see the error table): 52 empty name / number outside 1..255 / number
// not open; 54 wrong mode; 55 number in use, same path open for writing, or
// deleting a file we hold; 53, 61, 62, 64, 67, 68, 70, 75, 76 as the host
// reports. Never blocks on another program.
#pragma once

#include <string_view>

#include "platform/drives.h"
#include "platform/host_fs.h"
#include "platform/text.h"

namespace dos {

enum class OpenKind {
  kReadDenyWrite,   // configuration and request files: others may read, not write
  kWriteExclusive,  // the batch file: created or emptied, nobody else may open it
  kReadExclusive,   // the destination test: fails while anybody else has it open
  kAppendCompat,    // the log file: created when missing, Ctrl-Z tail overwritten
};

void open_file(std::string_view name, int number, OpenKind kind);
bool at_end(int number);
Text read_line(int number);
void write_line(int number, std::string_view text);
void close_file(int number);  // a number that is not open: nothing happens
// Releases the number without writing out what is still buffered (a file
// opened for output is emptied all the same); for a file whose writing has
// failed and is to be given up. Raises the host's failure to close, once the
// number is free. A number that is not open: nothing happens.
void discard_file(int number);
// A request carried out, just before its close: where nobody may delete a
// file while another holds it (a file server's deny-write open shares no
// deletion), others could open it between our close and our deletion, so
// it is cut to length 0 first and is no request any more (a request of size
// 0 is passed over). On a host folder, nothing. A number that is not open:
// nothing happens. Raises the host's failure to cut it.
void empty_before_deletion(int number);
// True when the file open under `number` for reading is empty and lies where
// empty_before_deletion() empties what it carried out: another instance
// carried it out and emptied it, and we opened it between that one's close
// and its deletion. It is no request; whoever opened it may delete it.
bool emptied_by_another(int number);
void close_all();             // at every end of the program
// The host handle of the file open under `number`, for what must share that
// very open (a request's claim, claim.h); it stays the table's and is never
// closed through this. 52 when the number is not open.
host::Handle handle_of(int number);
void delete_files(std::string_view name);  // wildcards allowed in the name part
// The same for a name without wildcards that the caller resolved already
// (drives.h): a plain file is deleted without looking its name up again.
void delete_resolved(const HostPath& where);
// The identity, size and times of the open file `number` (52 when not open).
host::Status status_of_file(int number);

}  // namespace dos
