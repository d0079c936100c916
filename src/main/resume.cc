// The run record of the request in hand (platform/run_record.h): made or
// kept before its batch runs, so that a run stopped part way goes on where
// it stopped, and one that came to its end is never run again.
#include <optional>

#include "main/cycle.h"
#include "main/trap.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/run_record.h"

namespace korvane {

using namespace dos;

namespace {

std::optional<RunRecord> g_record;

host::Place batch_place() { return drives().resolve(drives().full_path(BatchPath)).place; }

}  // namespace

RunState take_run_record() {
  g_record.reset();
  // A record that cannot be made leaves the run as it was without one: the
  // batch runs whole.
  step([] { g_record = RunRecord::for_request(batch_place(), status_of_file(kRequestFile)); });
  return g_record ? g_record->progress().state : RunState::kFresh;
}

bool run_recorded_complete() {
  if (!g_record) return false;
  g_record->reread();
  return g_record->progress().state == RunState::kComplete;
}

void mark_run_complete() {
  if (!g_record || g_record->progress().state == RunState::kComplete) return;
  step([] { g_record->complete(); });
}

void drop_run_record() {
  if (!g_record) return;
  g_record.reset();
  step([] { RunRecord::remove(batch_place()); });
}

}  // namespace korvane
