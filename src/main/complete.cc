// The batch run, the wait for the destinations and the end of the request.
#include <string_view>
#include <utility>
#include <vector>

#include "main/attempt.h"
#include "main/cycle.h"
#include "main/publish.h"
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
// A request kept for a later round runs again every second: an attempt whose
// lines repeat those of the attempt before records nothing; from its first
// line that differs on, it records them all (the repeated ones first).
constexpr std::size_t kComparedLines = 100;
// Four blanks: the message stands under the source of a request line's
// activity line, after its arrow.
constexpr const char* kLineIndent = "    ";

Text g_output_request;            // whose lines g_previous holds
std::vector<Text> g_previous;     // the last attempt's lines (the first kComparedLines)
std::vector<Text> g_attempt;      // this attempt's lines so far (the first kComparedLines)
std::size_t g_attempt_count = 0;  // this attempt's lines, all of them
bool g_recording = false;         // this attempt's lines are being recorded

void record_output_line(const Text& line) {
  // The hook runs inside the step that runs the batch: what this records
  // must not count as that step's failure.
  const auto kept = ErrCode;
  step([&] { LineText = join(kLineIndent, left(line, kActivityWidth)); });
  step([&] { add_activity(kInterpreterColour, join(join(RequestPath, "  "), line)); });
  ErrCode = kept;
}

void begin_output() {
  if (g_output_request != RequestPath) g_previous.clear();
  g_output_request = RequestPath;
  g_attempt.clear();
  g_attempt_count = 0;
  g_recording = false;
}

// No message is this long; a longer line (a TYPE without line ends) is cut,
// so that neither the lines kept nor the service output grow without bound.
constexpr std::size_t kLongestLine = 4096;

void output_line(std::string_view bytes) {
  Text line(bytes.substr(0, kLongestLine));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  if (line.empty()) return;  // the blank lines around a message are no activity
  note_run_message();
  const std::size_t at = g_attempt_count++;
  if (g_attempt.size() < kComparedLines) g_attempt.push_back(line);
  if (!g_recording && at < g_previous.size() && at < kComparedLines && g_previous[at] == line) return;
  if (!g_recording) {
    g_recording = true;
    for (std::size_t i = 0; i < at && i < g_previous.size(); ++i) record_output_line(g_previous[i]);
  }
  record_output_line(line);
}

void end_output() { g_previous = std::move(g_attempt); }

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
// second later at the earliest.
void give_up(const Text& path, const char* what, Int16 fault) {
  // A batch whose writing failed would stay bound if closed again: it is dropped.
  step([] { discard_file(kBatchFile); });
  if (BatchMade) step([] { delete_files(BatchPath); });
  step([] { close_file(kRequestFile); });
  report_once(path, what, fault);
  step([] { pause_seconds(1); });
}

// The request is kept, its run interrupted (a stop came before it ended, or
// the batch went), or not begun or not ended for a stop: the batch we made
// goes, the request stays with its run record, which tells the next run
// where to go on, and this is recorded once.
void keep_interrupted(const Text& path) {
  if (BatchMade) step([] { delete_files(BatchPath); });
  step([] { close_file(kRequestFile); });
  step([&] { LineText = join(path, "  interrupted: kept for a later run"); });
  record_once(LineText);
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
        return false;
      }
      if (!waited) settle_run_record();
      waited = true;
      note_waiting(TargetList.at(i));
      step([] { pause_seconds(1); });
    }
    note_wait_over();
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
  step_noting(run_fault, [&] { status = run_command_line(BatchPath, interpreter_hooks()); });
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
  if (status == kLineBudgetStatus) {
    step([] { LineText = join(BatchPath, "  stopped: more lines than a run may have"); });
    ADDACT();
  }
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
  step([] { close_file(kRequestFile); });
  g_output_request.clear();
  forget_reports();
  const int kept = step_result([] { delete_files(RequestPath); });
  // A request that stays keeps its record: it is not run again. One that
  // stays is tried again a second later at the earliest.
  if (kept == 0 || kept == err::kFileNotFound) drop_run_record();
  else step([] { pause_seconds(1); });
  return false;
}

}  // namespace korvane
