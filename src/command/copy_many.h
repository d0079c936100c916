// copy_many.h: many new files copied side by side.
//
// copy_new_files() copies each job's source, binary and whole, onto a
// destination known not to exist, keeping the source's time of last change,
// on up to `threads` threads. Each destination is an unnamed file until it
// is complete (platform/host_fs.h NewFile::unnamed), so nothing half-written ever
// has a name and an interrupt leaves nothing behind. After a failure no
// further job starts; jobs already running finish. A job whose host has no
// unnamed files, or whose destination appeared meanwhile, is handed back
// (kRedo) for the caller to copy the ordinary way. Never raises; shows nothing.
#pragma once

#include <vector>

#include "platform/host_fs.h"

namespace cmd {

struct NewCopy {
  dos::host::Place source;
  dos::host::Place destination;
};

enum class NewCopyResult { kNotStarted, kCopied, kRedo, kFailed };

struct NewCopyOutcome {
  NewCopyResult result = NewCopyResult::kNotStarted;
  int error = 0;  // the DOS error number of kFailed
};

std::vector<NewCopyOutcome> copy_new_files(const std::vector<NewCopy>& jobs, unsigned threads);

// How many threads copy_new_files() is worth on this machine (1: none).
unsigned copy_threads();

}  // namespace cmd
