// The request found by the poll, turned into its batch file beside it.
#include <algorithm>

#include "main/attempt.h"
#include "main/cycle.h"
#include "main/publish.h"
#include "main/request_rules.h"
#include "platform/claim.h"
#include "platform/files.h"
#include "platform/keyboard.h"

namespace korvane {

using namespace dos;

namespace {

// The request's name as the search found it, up to its zero byte.
Text request_name() {
  const Text field = mid(FindBuffer, 31, 13);
  const int zero = search(field, char_of(0));
  return zero == 0 ? field : left(field, zero - 1);
}

// The name with its extension replaced by BAT: never the request itself.
Text batch_name(const Text& name) {
  int dot = 0;
  for (int p = search(name, "."); p != 0; p = search(name, ".", p + 1)) dot = p;
  return dot == 0 ? join(name, ".BAT") : join(left(name, dot), "BAT");
}

// The activity line of the translated line in LineText.
Text line_activity() {
  const Text head = join(join(join(char_of(192), char_of(196)), char_of(16)), " ");
  if (BlankPos == 0) return join(head, capitals(LineText));
  return join(head, capitals(mid(LineText, 6, BlankPos - 5)));
}

// The activity line of a request line that is not carried out (the line cut
// first: the activity line is cut to its width all the same).
Text refused_activity() {
  const Text head = join(join(join(char_of(192), char_of(196)), char_of(16)), " ");
  return join(join(head, "refused: "), capitals(left(LineText, kActivityWidth)));
}

// A line that is not carried out is shown and logged as refused, its drive
// counted as that of any line (characters 5 and 6 of the activity line its
// translation has), and its request counts as failed.
void refuse_line(bool quiet) {
  Text activity = LineText;
  step([] { BlankPos = static_cast<Int16>(search(LineText, " ", 6)); });
  step([&] { activity = line_activity(); });
  step([&] { CurrentDrive = mid(activity, 5, 2); });
  step([] { LineText = refused_activity(); });
  note_line_refused();
  if (quiet) return;
  CNTDRV();
  add_failure_activity();
}

// The file's name alone, after the request folder's path.
Text file_name(const Text& path) {
  int slash = 0;
  for (int p = search(path, "\\"); p != 0; p = search(path, "\\", p + 1)) slash = p;
  return mid(path, slash + 1);
}

Text request_activity() {
  return join(join(join(join(RequestPath, "  "), Snapshot.DateText), "  "), Snapshot.TimeText);
}

}  // namespace

void record_message(const Text& path, const Text& what, Priority priority) {
  step([&] { LineText = join(join(file_name(path), "  "), what); });
  step([&] { add_activity(kActivityColour, join(join(path, "  "), what), priority); });
}

void record_once(const Text& path, const Text& what, Priority priority) {
  Text line;
  step([&] { line = join(join(file_name(path), "  "), what); });
  for (const Text& seen : ReportedLines)
    if (seen == line) return;
  ReportedLines.push_back(line);
  if (ReportedLines.size() > kReportsKept) ReportedLines.pop_front();
  record_message(path, what, priority);
}

void report_once(const Text& path, const char* what, Int16 fault) {
  Text message;
  step([&] { message = join(what, error_message(fault)); });
  record_once(path, message, Priority::kFailure);
}

void forget_reports() {
  std::erase(ShownRequests, RequestPath);
  const Text request = join(file_name(RequestPath), "  ");
  const Text batch = join(file_name(BatchPath), "  ");
  std::erase_if(ReportedLines, [&](const Text& line) { return line.rfind(request, 0) == 0 || line.rfind(batch, 0) == 0; });
}

bool translate_request() {
  step([] { RequestPath = join(RequestDir, request_name()); });
  step([] { BatchPath = join(RequestDir, batch_name(request_name())); });
  const int refused = step_result([] { open_file(RequestPath, kRequestFile, OpenKind::kReadDenyWrite); });
  if (refused != 0) {
    // Still held by its writer, or gone since the search: nothing to tell.
    if (refused != err::kPermissionDenied && refused != err::kFileNotFound) {
      report_once(RequestPath, "not read: ", static_cast<Int16>(refused));
    }
    return false;
  }
  // Emptied by the instance that carried it out, on a drive where it could
  // not be deleted while held: no request, and it goes.
  if (test([] { return emptied_by_another(kRequestFile); })) {
    step([] { close_file(kRequestFile); });
    step([] { delete_files(RequestPath); });
    return false;
  }
  // Another instance on this folder carries it out (or did, since the search):
  // passed over, with nothing to tell.
  if (!test([] { return claim_request(kRequestFile, RequestPath); })) {
    step([] { close_file(kRequestFile); });
    return false;
  }
  BatchFault = 0;
  ReadFault = 0;
  step_noting(BatchFault, [] { open_file(BatchPath, kBatchFile, OpenKind::kWriteExclusive); });
  BatchMade = BatchFault == 0;
  // A batch that cannot be made (its name taken by a folder or held by
  // another program, no room): the request is passed over in this pass.
  if (!BatchMade) {
    step([] { close_file(kRequestFile); });
    release_claim();
    report_once(BatchPath, "not written: ", BatchFault);
    return false;
  }
  step_noting(BatchFault, [] { hold_batch(kBatchFile); });
  const bool quiet = std::find(ShownRequests.begin(), ShownRequests.end(), RequestPath) != ShownRequests.end();
  step([] { Snapshot = take_snapshot(DateStyle); });
  if (!quiet) {
    step([] { LineText = request_activity(); });
    ADDACT();
  }
  if (!quiet) ShownRequests.push_back(RequestPath);
  if (ShownRequests.size() > kReportsKept) ShownRequests.pop_front();
  step([] { TargetCount = 0; });
  step_noting(BatchFault, [] { write_line(kBatchFile, "@echo off"); });
  while (test_noting(ReadFault, [] { return !at_end(kRequestFile); })) {
    // A stop ends the translation: the batch is never run, and the request
    // is kept (run_and_complete).
    if (test([] { return stop_pending(); })) break;
    const int unread = step_result([] { LineText = read_line(kRequestFile); });
    // A line longer than a text has been read past; no command is that long
    // (korvane-cmd takes 127 characters), so it is reported and passed over
    // rather than keeping the whole request, and every request behind it in
    // the folder, for ever.
    if (unread == err::kIllegalFunctionCall) {
      report_once(RequestPath, "line skipped: ", static_cast<Int16>(unread));
      continue;
    }
    if (unread != 0 && ReadFault == 0) ReadFault = static_cast<Int16>(unread);
    if (ReadFault != 0) break;
    // A line the interpreter would read otherwise than the columns say is
    // not carried out: it would write where the translation moves nothing.
    if (!test([] { return carried_out_as_written(LineText); })) {
      refuse_line(quiet);
      continue;
    }
    step([] { BlankPos = static_cast<Int16>(search(LineText, " ", 6)); });
    if (test([] { return BlankPos != 0; })) {
      step([] { TargetCount = wrap_add(TargetCount, 1); });
      step([] { TargetList.at(TargetCount) = mid(LineText, BlankPos + 1); });
      step([] { replace_in(LineText, BlankPos + 1, 2, RequestDrive); });
      step([] { LineText = join(LineText, " >nul:"); });
    }
    step_noting(BatchFault, [] { write_line(kBatchFile, LineText); });
    step([] { LineText = line_activity(); });
    step([] { CurrentDrive = mid(LineText, 5, 2); });
    if (!quiet) {
      CNTDRV();
      ADDACT();
    }
  }
  return true;
}

}  // namespace korvane
