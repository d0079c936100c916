// cycle.h: the request cycle's pieces, shared by its source files.
//
// poll_for_request() runs poll passes until a request that can be taken is
// found: one with content and a valid DOS name (request_rules.h). With
// `go_on` it first goes on with the pass in hand, after the request that
// FindBuffer holds: a request that cannot be carried out now never holds
// the ones behind it. A pass that takes nothing ends in wait_idle().
// translate_request() turns it into its batch file; false when the request
// could not be opened (its writer still holds it, it is gone) or its batch
// could not be made: it is then left untouched and passed over in this pass.
// run_and_complete() runs the batch and removes batch and request; true when
// the request was kept (its batch could not be written or run, a disk was
// full, the run was interrupted, a stop came during the wait for its
// destinations): it is then passed over for the rest of the pass. A stop
// (keyboard.h, stop_pending) ends each of its waits at once and keeps the
// request; the poll then ends the program.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/host_fs.h"

#include "main/korvane.h"
#include "platform/drives.h"
#include "platform/run_record.h"

namespace korvane {

bool poll_for_request(bool go_on = false);  // false when the program is to end
// A request kept because a disk was full is passed over by the poll until it
// is due again (main/kept.h).
bool translate_request();
bool run_and_complete();

// The place of RequestDir on its drive, where it is or where it would
// appear (raises as Drives::resolve does); the bytes free there (0 when that
// cannot be told; never raises).
dos::host::Place request_folder();
// RequestDir looked up on its drive now (raises as Drives::resolve does).
dos::HostPath find_request_folder();
std::uint64_t request_room();

// Between passes that found nothing to do: waits for the request folder to
// change, a key, or a signal (see platform/watch.h); at most a second when
// the pass passed over a request with content, for another try.
void wait_idle();
// RequestDir names another folder now: the watch starts afresh on it.
void watch_request_folder_anew();
// What happened to drives on file servers since the last look (a server not
// reachable, a logon refused, a drive back), each an activity line.
void report_drive_news();

// The run record of the request in hand (resume.cc): take_run_record()
// makes it, or keeps the one of an earlier run of this very request, and
// says where its run stands (kComplete: the batch ran to its end already);
// a failure leaves none, and the batch runs whole. run_recorded_complete()
// tells whether the interpreter recorded the batch's end; mark_run_complete()
// records it for an interpreter that keeps no record; settle_run_record()
// flushes it when a wait for the destinations begins (the record of the last
// line is stable at the disk's next flush, and a wait may be long);
// await_run_record() waits until the disk has the record's word of the
// batch's end, which the interpreter only started to write, before the
// request goes; drop_run_record() removes it once the request is gone. None
// of them fails.
dos::RunState take_run_record();
bool run_recorded_complete();
void mark_run_complete();
void await_run_record();
void settle_run_record();
void drop_run_record();

// What went wrong with the request in hand (0: nothing).
extern Int16 BatchFault;  // the batch file could not be made or written
extern Int16 ReadFault;   // the request could not be read to its end
extern bool BatchMade;    // the batch file was created by us

// The requests whose activity lines have been recorded, and the failures
// recorded (the last kReportsKept of each): an attempt repeated after a
// failure records nothing again, however the passes take turns.
inline constexpr std::size_t kReportsKept = 64;
extern std::deque<Text> ShownRequests;
extern std::deque<Text> ReportedLines;

// korvane's own messages about a file of the request folder: "<name>  <what>"
// in the log and the box, the file's name alone so that the message fits
// their 57 characters and never reads as a request's activity line (the
// request's path, its date and time); "<path>  <what>" in the service output.
// `priority` marks the line in the journal (console.h).
void record_message(const Text& path, const Text& what, Priority priority);
// record_message() once.
void record_once(const Text& path, const Text& what, Priority priority);
// record_once() of "<what><the fault's message>", a failure.
void report_once(const Text& path, const char* what, Int16 fault);
// The request in hand is done: its lines and failures may be recorded again.
void forget_reports();

}  // namespace korvane
