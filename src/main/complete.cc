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

void delete_batch() {
  for (;;) {
    ErrCode = 0;
    step([] { delete_files(BatchPath); });
    if (!test([] { return ErrCode == err::kPermissionDenied; })) return;
    step([] { pause_seconds(1); });
  }
}

void wait_for_targets() {
  for (int i = 1; test([&] { return i <= TargetCount && i <= 99; }); ++i) {
    for (;;) {
      ErrCode = 0;
      step([&] { open_file(TargetList.at(i), kTargetFile, OpenKind::kReadExclusive); });
      if (!test([] { return ErrCode == err::kPermissionDenied; })) break;
      note_waiting(TargetList.at(i));
      step([] { pause_seconds(1); });
    }
    note_wait_over();
    step([] { close_file(kTargetFile); });
  }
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
  Int16 run_fault = 0;
  int status = 0;
  begin_output();
  step_noting(run_fault, [&] { status = run_command_line(BatchPath, interpreter_hooks()); });
  end_output();
  note_run_ended(run_fault == 0);
  if (run_fault != 0) {
    give_up(BatchPath, "not run: ", run_fault);
    return true;
  }
  // The interpreter ended the batch at the line budget of the run, with its
  // own message on the screen; the request is completed all the same (kept,
  // it would run again after every restart).
  if (status == kLineBudgetStatus) record_message(BatchPath, "stopped: more lines than a run may have");
  delete_batch();
  wait_for_targets();
  step([] { close_file(kRequestFile); });
  g_output_request.clear();
  forget_reports();
  const int kept = step_result([] { delete_files(RequestPath); });
  // A request that stays is carried out again, a second later at the earliest.
  if (kept != 0 && kept != err::kFileNotFound) step([] { pause_seconds(1); });
  return false;
}

}  // namespace korvane
