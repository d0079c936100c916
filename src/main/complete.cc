// The batch run, the wait for the destinations and the end of the request.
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

// The interpreter's output lands on the status screen as its own text.
const RunHooks& interpreter_hooks() {
  static const RunHooks hooks{
      [] { console_suspend(); },
      [](std::string_view line) {
        screen().write_line(line);
        plain_line(line);
      },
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

void run_and_complete() {
  step_noting(BatchFault, [] { close_file(kBatchFile); });
  if (BatchFault != 0) return give_up(BatchPath, "not written: ", BatchFault);
  if (ReadFault != 0) return give_up(RequestPath, "not read: ", ReadFault);
  Int16 run_fault = 0;
  step_noting(run_fault, [] { run_command_line(BatchPath, interpreter_hooks()); });
  note_run_ended(run_fault == 0);
  if (test([] { return screen().cursor_row() == 25; })) step([] { screen().line_end(); });
  if (run_fault != 0) return give_up(BatchPath, "not run: ", run_fault);
  delete_batch();
  wait_for_targets();
  step([] { close_file(kRequestFile); });
  ShownRequest.clear();
  ReportedRequest.clear();
  ReportedFault = 0;
  const int kept = step_result([] { delete_files(RequestPath); });
  // A request that stays is carried out again, a second later at the earliest.
  if (kept != 0 && kept != err::kFileNotFound) step([] { pause_seconds(1); });
}

}  // namespace korvane
