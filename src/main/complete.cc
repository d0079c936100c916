// The batch run, the wait for the destinations and the end of the request.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/attempt.h"
#include "main/cycle.h"
#include "main/kept.h"
#include "main/publish.h"
#include "main/served.h"
#include "platform/claim.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/screen.h"

namespace korvane {

using namespace dos;

namespace {

// What the interpreter prints becomes activity lines of the request in hand
// (in the box, cut to 57, in a colour of their own, and in the log) rather
// than text at the cursor, which would scroll the status screen away. In the
// service output each names its request.
//
// A request kept for a later round runs again: an attempt whose lines repeat
// those of the request's attempt before records nothing; from its first line
// that differs on, it records them all (the repeated ones first). The first
// kComparedLines lines of the attempts are compared, by a digest of each line
// kept per request (main/kept.h), so that a request's failure is recorded
// once, however the kept requests take turns.
//
// A run records at most kMostOutputLines lines (an honest request prints a
// message or two per line of its own); one more line tells how many more it
// printed. The lines come cut to kLongestOutputLine bytes
// (platform/line_splitter.h), so neither the lines held nor the log grow
// without bound whatever a batch prints (a batch called from the share can
// print anything).
constexpr std::size_t kComparedLines = 100;
constexpr std::size_t kMostOutputLines = 5000;
// Four blanks: the message stands under the source of a request line's
// activity line, after its arrow.
constexpr const char* kLineIndent = "    ";

std::vector<std::uint64_t> g_previous;  // the digests of the last attempt's lines (the first kComparedLines)
std::vector<std::uint64_t> g_attempt;   // this attempt's digests so far (the first kComparedLines)
std::vector<Text> g_held;               // this attempt's lines not yet recorded: the same as the last one's
std::size_t g_attempt_count = 0;        // this attempt's lines, all of them
bool g_recording = false;               // this attempt's lines are being recorded

void record_output_line(const Text& line) {
  // The hook runs inside the step that runs the batch: what this records
  // must not count as that step's failure.
  const auto kept = ErrCode;
  step([&] { LineText = join(kLineIndent, left(line, kActivityWidth)); });
  step([&] { add_activity(kInterpreterColour, join(join(RequestPath, "  "), line), Priority::kFailure); });
  ErrCode = kept;
}

void begin_output() {
  g_previous = previous_output(RequestPath);
  g_attempt.clear();
  g_held.clear();
  g_attempt_count = 0;
  g_recording = false;
}

// Line `at` of the attempt: recorded, or held while the attempt repeats the
// last one.
void consider_line(const Text& line, std::size_t at) {
  const std::uint64_t digest = std::hash<std::string>{}(line);
  if (g_attempt.size() < kComparedLines) g_attempt.push_back(digest);
  if (!g_recording && at < g_previous.size() && at < kComparedLines && g_previous[at] == digest) {
    g_held.push_back(line);
    return;
  }
  if (!g_recording) {
    g_recording = true;
    for (const Text& held : std::exchange(g_held, {})) record_output_line(held);
  }
  record_output_line(line);
}

void output_line(std::string_view bytes) {
  Text line(bytes);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  if (line.empty()) return;  // the blank lines around a message are no activity
  note_run_message();
  const std::size_t at = g_attempt_count++;
  if (at < kMostOutputLines) consider_line(line, at);
}

void end_output() {
  if (g_attempt_count > kMostOutputLines) {
    const std::size_t more = g_attempt_count - kMostOutputLines;
    consider_line(Text(std::to_string(more)).append(more == 1 ? " more line" : " more lines").append(" of output left out"),
                  kMostOutputLines);
  }
  g_held.clear();
  remember_output(RequestPath, std::move(g_attempt));
  g_attempt.clear();
}

const RunHooks& interpreter_hooks() {
  static const RunHooks hooks{
      [] { console_suspend(); },
      [](std::string_view line) { output_line(line); },
      [] { console_resume(); },
  };
  return hooks;
}

// The request is not carried out this round: the batch we made goes, the
// request stays, the failure is recorded once, and the next round comes a
// second later at the earliest; one kept because a disk was full waits for
// more room (or its back-off, main/kept.h).
void give_up(const Text& path, const char* what, Int16 fault) {
  // A batch whose writing failed would stay bound if closed again: it is dropped.
  step([] { discard_file(kBatchFile); });
  if (BatchMade) step([] { delete_files(BatchPath); });
  step([] { close_file(kRequestFile); });
  release_claim();
  report_once(path, what, fault);
  if (fault == err::kDiskFull) note_out_of_room(RequestPath, request_room());
  step([] { pause_seconds(1); });
}

// The request is kept, its run interrupted (a stop came before it ended, or
// the batch went), or not begun or not ended for a stop: the batch we made
// goes, the request stays with its run record, which tells the next run
// where to go on, and this is recorded once.
void keep_interrupted(const Text& path) {
  if (BatchMade) step([] { delete_files(BatchPath); });
  step([] { close_file(kRequestFile); });
  release_claim();
  record_once(path, "interrupted: kept for a later run", Priority::kWarning);
  step([] { pause_seconds(1); });
}

// A stop is to be taken now (keyboard.h): the wait in hand ends.
bool stopping() {
  return test([] { return stop_pending(); });
}

void delete_batch() {
  for (;;) {
    ErrCode = 0;
    step([] { delete_files(BatchPath); });
    if (!test([] { return ErrCode == err::kPermissionDenied; }) || stopping()) return;
    step([] { pause_seconds(1); });
  }
}

// True once no destination is held; false when a stop came during the wait.
bool wait_for_targets() {
  bool waited = false;
  for (int i = 1; test([&] { return i <= TargetCount && i <= 99; }); ++i) {
    for (;;) {
      ErrCode = 0;
      step([&] { open_file(TargetList.at(i), kTargetFile, OpenKind::kReadExclusive); });
      if (!test([] { return ErrCode == err::kPermissionDenied; })) break;
      if (stopping()) {
        note_wait_over();
        note_wait_ended(false);
        return false;
      }
      if (!waited) settle_run_record();
      waited = true;
      note_waiting(TargetList.at(i));
      note_long_wait();
      step([] { pause_seconds(1); });
    }
    note_wait_over();
    note_wait_ended(true);
    step([] { close_file(kTargetFile); });
  }
  return true;
}

// The run did not come to the end of its batch: korvane-cmd says so (it
// stopped between two lines), or a stop came while it ran and its record
// does not say that the batch came to its end (an interpreter that keeps no
// record cannot tell: its request is kept).
bool run_interrupted(int status) {
  if (status == kInterruptedStatus) return true;
  return stopping() && !run_recorded_complete();
}

// Runs the batch: true once it came to its end; false when the request is
// kept (the batch not run, cut short or interrupted, a disk full).
bool run_batch() {
  Int16 run_fault = 0;
  int status = 0;
  begin_output();
  // The interpreter holds the request's claim as long as it runs (claim.h).
  step_noting(run_fault, [&] { status = run_command_line(BatchPath, interpreter_hooks(), claim_handle()); });
  end_output();
  const bool interrupted = run_fault == 0 && run_interrupted(status);
  note_run_ended(run_fault == 0 && !interrupted);
  if (run_fault != 0) {
    give_up(BatchPath, "not run: ", run_fault);
    return false;
  }
  if (interrupted) {
    keep_interrupted(BatchPath);
    return false;
  }
  mark_run_complete();
  // The interpreter ended the batch at the line budget of the run, with its
  // own message on the screen; the request is completed all the same (kept,
  // it would run again after every restart).
  if (status == kLineBudgetStatus) record_message(BatchPath, "stopped: more lines than a run may have", Priority::kFailure);
  return true;
}

}  // namespace

bool run_and_complete() {
  step_noting(BatchFault, [] { close_file(kBatchFile); });
  if (BatchFault != 0) {
    give_up(BatchPath, "not written: ", BatchFault);
    return true;
  }
  if (ReadFault != 0) {
    give_up(RequestPath, "not read: ", ReadFault);
    return true;
  }
  if (stopping()) {
    keep_interrupted(RequestPath);
    return true;
  }
  // A batch that came to its end in an earlier run (korvane was stopped or
  // killed while it waited for the destinations) is not run again.
  if (take_run_record() != RunState::kComplete && !run_batch()) return true;
  delete_batch();
  if (!wait_for_targets()) {
    keep_interrupted(RequestPath);
    return true;
  }
  // The record's word that the batch came to its end is on the disk before
  // the request can go: a power cut never leaves the request without it.
  await_run_record();
  // Cut to nothing while still held where it cannot be deleted while held
  // (a request on an SMB drive): no other instance takes it up again in the
  // moment before its deletion.
  step([] { empty_before_deletion(kRequestFile); });
  step([] { close_file(kRequestFile); });
  forget_kept(RequestPath);
  forget_reports();
  // Deleted while still claimed (in a local folder), so that no other
  // instance takes it up meanwhile.
  const int kept = step_result([] { delete_claimed(RequestPath); });
  release_claim();
  // A request that stays keeps its record: it is not run again. One that
  // stays is tried again a second later at the earliest.
  if (kept == 0 || kept == err::kFileNotFound) drop_run_record();
  else step([] { pause_seconds(1); });
  return false;
}

}  // namespace korvane
