// served.h: what korvane serves, and what keeps it from serving, said once
// per change.
//
// A request folder that does not exist, a drive whose folder is missing and
// a destination that another program keeps open all leave korvane running
// with nothing done: each is said when it begins and when it ends, as an
// activity line (the screen and the log) and in the service output, marked
// for the journal (a missing request folder a failure, the others warnings),
// and kept as a --status key (publish.h). Nothing is said again while a state
// lasts.
//
// Calling sequence: announce_service() once the settings are fixed (and again
// after KORVANE.CFG was read anew); the poll hands note_request_folder() each
// look it takes at the request folder; check_drive_roots() and
// report_drive_news() hand note_drive() each drive whose state they learn;
// the destination wait calls note_long_wait() after each refusal and
// note_wait_ended() once the destination is free. None of them fails, and
// each leaves ErrCode as it found it.
#pragma once

#include "main/korvane.h"

namespace korvane {

// Colour of an activity line that warns (a wait, a drive not ready).
inline constexpr Int16 kWarningColour = 14;  // yellow

// Standard output no terminal: one line of the service output naming the
// request folder and every mapped drive with its folder. Then an activity line for
// each drive of a host folder that is not ready, and for the request folder
// when it is missing.
void announce_service();

// The request folder was looked at: `there` when it is a folder now.
void note_request_folder(bool there);
// RequestDir names another folder now (KORVANE.CFG read anew): its first look
// says it only when it is missing.
void request_folder_changed();

// A drive's state is known anew (the roots asked again, news of a file
// server): the --status key follows it.
void note_drive(int drive, bool ready);

// A destination is still refused: once the wait for it has lasted 5 seconds,
// it is said, with its holder (publish.h, waiting_phrase).
void note_long_wait();
// The wait for a destination is over: `free`, its end is said when its wait
// was; otherwise (a stop) nothing is said.
void note_wait_ended(bool free);

// The CD-ROM drives of a VALID-DRIVES list (DriveList): "D: E:", or "none".
std::string drives_shown(const dos::List<Text, 26>& list);

// The request folder in its host form, for messages ("/srv/site/REQ"): the
// folder found, or where it would be.
std::string request_folder_host_form();

// One activity line of korvane's own (cut to the box in the box and the log),
// whole in the service output, with its colour and journal priority.
void say(const std::string& line, Int16 colour, Priority priority);

}  // namespace korvane
