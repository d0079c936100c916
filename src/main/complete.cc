// The batch run, the wait for the destinations and the end of the request.
#include "main/attempt.h"
#include "main/cycle.h"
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
      step([] { pause_seconds(1); });
    }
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
  step_noting(run_fault, [&] { status = run_command_line(BatchPath, interpreter_hooks()); });
  if (test([] { return screen().cursor_row() == 25; })) step([] { screen().line_end(); });
  if (run_fault != 0) {
    give_up(BatchPath, "not run: ", run_fault);
    return true;
  }
  // The interpreter ended the batch at the line budget of the run, with its
  // own message on the screen; the request is completed all the same (kept,
  // it would run again after every restart).
  if (status == kLineBudgetStatus) {
    step([] { LineText = join(BatchPath, "  stopped: more lines than a run may have"); });
    ADDACT();
  }
  delete_batch();
  wait_for_targets();
  step([] { close_file(kRequestFile); });
  forget_reports();
  const int kept = step_result([] { delete_files(RequestPath); });
  // A request that stays is carried out again, a second later at the earliest.
  if (kept != 0 && kept != err::kFileNotFound) step([] { pause_seconds(1); });
  return false;
}

}  // namespace korvane
