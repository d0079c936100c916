// posix/journal.h: whether a standard stream is systemd's journal.
//
// A service whose output systemd connects to the journal finds the stream's
// device and inode in JOURNAL_STREAM ("DEVICE:INODE", both decimal). A
// descriptor is the journal's stream only when its own device and inode are
// those: a service whose output was redirected elsewhere inherits the
// variable but not the stream. Nothing here fails.
#pragma once

namespace dos::posix {

// True when `fd` is the stream that `journal_stream` (the value of
// JOURNAL_STREAM, or null) names.
bool is_journal_stream(int fd, const char* journal_stream);

}  // namespace dos::posix
