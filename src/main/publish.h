// publish.h: the instance's screen and state, published for viewers.
//
// publish_start() (once, after the console is started) opens the publication
// (platform/publication.h) in the instance's runtime folder; when that is
// not possible the instance says why in one line on standard error and runs
// on unpublished. From then on every present() of the console publishes the
// screen model, but only when it or the state changed since the last
// publication: an idle instance writes nothing. publish_end() marks the
// publication as that of an ended instance.
//
// The state, "key: value" lines (times in seconds since 1970, texts in code
// page 437): folder (the working directory), started, requests-done
// (requests whose batch ran and that came to their end), requests-failed
// (of those, runs whose interpreter ended with a non-zero status: the last
// line failed), requests-kept (taken but kept for a later round: batch not
// written, request not read, interpreter not started or cut short, disk
// full), queue and oldest-waiting-since (requests with content waiting
// besides the one in hand), current and current-since (the request in hand),
// waiting-for, waiting-since, holder-pid and holder-program (a destination
// that another program holds open, and who that is when the scan of /proc
// can see it), request-folder-missing (the request folder, DOS and host
// form, while it is not there), drives-not-ready and drives-not-ready-count
// (each drive that is not ready, with its folder).
//
// The queue costs nothing per poll pass: the request folder's requests are
// counted (through the poll's order of the folder, search.h, else from a
// listing) when a request is taken and while a destination wait goes on, at
// most once a second; between two counts each request taken counts the
// figure down by one. An idle instance does not count at all.
//
// The note_*() hooks are called by the request cycle; none of them fails, and
// each leaves `ErrCode` as it found it.
#pragma once

#include <string>

#include "platform/text.h"

namespace korvane {

using dos::Text;

void publish_start();
void publish_end();

void note_request_taken();            // RequestPath is the request in hand
void note_run_ended(bool ran);
// The run in hand printed a line: since its commands are silenced, a
// failure's message; such a run counts in requests-failed.
void note_run_message();        // the interpreter ended; ran: it ran the batch to its end
// A line of the request in hand is not carried out: it counts in requests-failed.
void note_line_refused();
void note_waiting(const Text& target);  // a destination refused with 70, before the pause
void note_wait_over();                // the destination wait has ended
void note_request_finished();         // the cycle is back at the poll
// The request folder is missing ("C:\REQ\ (/srv/site/REQ)"), or there (empty).
void note_request_folder_missing(const Text& where);
// The drives that are not ready, "D: /srv/cd; E: /srv/cd2" (empty: none), and how many.
void note_drives_not_ready(const std::string& drives, int count);

// The destination waited for and its holder, as --status names it (empty
// when no wait goes on).
Text waiting_phrase();

// The state lines as they are published now.
std::string published_state();
// "<target>, held by <program> (pid <n>)", or "..., held by another program".
Text holder_phrase(const Text& target, int pid, const std::string& program);

}  // namespace korvane
