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
// The batch's place, found while the batch is there (once it is gone, a
// lookup of its name would look for other spellings of it).
host::Place g_batch;

}  // namespace

RunState take_run_record() {
  g_record.reset();
  // A record that cannot be made leaves the run as it was without one: the
  // batch runs whole.
  step([] {
    g_batch = drives().resolve(drives().full_path(BatchPath)).place;
    g_record = RunRecord::for_request(g_batch, status_of_file(kRequestFile));
  });
  return g_record ? g_record->progress().state : RunState::kFresh;
}

bool run_recorded_complete() {
  if (!g_record) return false;
  g_record->reread();
  return g_record->progress().state == RunState::kComplete;
}

void mark_run_complete() {
  if (run_recorded_complete() || !g_record) return;
  step([] { g_record->complete(); });
}

void await_run_record() {
  if (!g_record) return;
  step([] { g_record->wait_written(); });
}

void settle_run_record() {
  if (!g_record) return;
  step([] { g_record->make_stable(); });
}

void drop_run_record() {
  if (!g_record) return;
  g_record.reset();
  RunRecord::remove(g_batch);
}

}  // namespace korvane
