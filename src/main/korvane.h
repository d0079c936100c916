// korvane.h: the main module KORVANE, its state and its procedures.
//
// All state is global to the module and lives for the whole run: the settings
// fixed by start-up from KORVANE.CFG, the request in hand, the activity list
// and the drive counts. Procedures take no arguments and work on this state;
// each statement of theirs runs through step() (main/trap.h), so a failing
// statement is abandoned, its number lands in `ErrCode`, and the next one runs.
//
// Calling sequence: run() is the whole program after the drives and the
// console are set up: start-up, `DRAWSCR`, then the request cycle until Ctrl-C
// (or a closed standard input, SIGTERM, SIGINT, the hang-up of its terminal;
// another SIGHUP reads KORVANE.CFG anew). It returns at the normal end,
// with every file closed. The pieces are public so that tests can call them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "format/snapshot.h"
#include "platform/console.h"
#include "platform/list.h"
#include "platform/text.h"

namespace korvane {

using dos::Int16;
using dos::Priority;
using dos::Text;

// File numbers the program uses.
inline constexpr int kConfigFile = 1;
inline constexpr int kRequestFile = 1;
inline constexpr int kBatchFile = 2;
inline constexpr int kLogFile = 7;
inline constexpr int kTargetFile = 9;

inline constexpr int kActivityWidth = 57;

// Lists and fixed texts.
extern dos::List<Text, 18> RecentLines;
// The colour each entry of RecentLines is shown in (kept beside it by ADDACT).
extern dos::List<Int16, 18> RecentColours;
extern dos::List<Text, 26> DriveList;
// Uses per drive. Wider than 16 bits and never wrapping: a count stops at
// 2147483647; SHOWDRV shows counts above 99999 in thousands or millions.
extern dos::List<std::int32_t, 26> DriveHits;
extern dos::List<Text, 99> TargetList;
extern Text BlankRow;
extern Text FindBuffer;

// Settings, fixed at start.
extern Int16 CountryCode;
extern Text RequestDir;
extern Text DrivesText;
extern Int16 DriveCount;
extern Text LogFile;
extern Int16 DateStyle;
extern Text RequestDrive;

// The request in hand.
extern Text RequestPath;
extern Text BatchPath;
extern Int16 TargetCount;
extern Int16 BlankPos;
extern ClockSnapshot Snapshot;

// Working texts.
extern Text LineText;
extern Text CurrentDrive;

// Start-up steps 1 and 2: the lists, empty, and the fixed texts; every other
// setting back to its initial value.
void make_state();

// Start-up steps 4 to 6: KORVANE.CFG read once, line by line.
void read_configuration();

// Each line of the last read of KORVANE.CFG that was taken for a key (once
// per key it was taken for): its number in the file (from 1), the line as it
// stands, and the key. korvane --check looks at them.
struct ConfigStatement {
  int line = 0;
  Text text;
  std::string key;
};
const std::vector<ConfigStatement>& configuration_statements();

// Start-up steps 7 to 10. False, after the message, the beep and the 5-second
// pause, when KORVANE.CFG named no usable request directory.
bool settle_configuration();
// Steps 8 to 10 alone: the backslash after RequestDir, DateStyle, RequestDrive.
void derive_settings();

// KORVANE.CFG read anew, between requests (SIGHUP, keyboard.h): a file that
// start-up would refuse is refused with its reason ("Settings kept: ...")
// and the settings stay as they were; otherwise the new settings take effect
// at once and each change is said (or that nothing changed). The log, opened for each line, is the
// new LOGFILE's from the next line on; the drive letters stay those of the
// environment the program was started with.
void reload_configuration();

// Why start-up cannot go on, as one UTF-8 line naming the file, folder or
// drive letter at fault; empty when it can. Read after read_configuration():
// KORVANE.CFG not found (and the folder searched), held open for writing,
// unreadable; no REQUEST-DIR line at all ("KORVANE.CFG has no Request-Dir
// statement"); a REQUEST-DIR value without a drive (a host path, a value
// after "= ", a relative path) or on a drive letter that is not mapped.
std::string startup_problem();

// Shows a start-up problem as start-up shows its message: the line at the
// cursor on a terminal, on standard error otherwise; then the beep and the
// 5-second pause (a key ends it early).
void report_startup_problem(std::string_view line);

// A host path as a message shows it: control bytes become "?", so that no
// folder name can send a terminal control sequence.
std::string shown_host_path(const std::filesystem::path& path);

// The exit status of a start-up that cannot go on (EX_CONFIG).
inline constexpr int kStartupFailed = 78;

// The whole program, from start-up to the normal end: 0, or kStartupFailed.
int run();

// Tells every interpreter korvane starts the rules of its run: only the
// request folder's drive may be changed (KORVANE_WRITABLE), and KORVANE.CFG,
// the log and the requests and batches of the request folder may not
// (KORVANE_PROTECT); see platform/policy.h. A client's batch can then neither
// plant files on the CD-ROM drives nor touch korvane's own files.
void hand_rules_to_interpreter();

// Asks whether each drive's folder is still the one korvane holds
// (host_fs.h, recheck_roots): a folder made anew under a drive's path is
// taken, a path that now leads through a link or to nothing makes the drive
// not ready, and each such change is said once as an activity line naming
// the letter and the folder; the interpreter held in reserve, which holds the
// old roots, is started anew. True when the request folder's drive changed.
bool check_drive_roots();

// The request cycle; returns when the operator ends the program.
void request_cycle();

// Turns idle waiting off: every poll pass follows the last at once. For the
// busy-poll comparison of the benchmarks only.
void disable_idle_waiting();

// Procedures of the module.
void GETDRV();
void DRAWSCR();
void ADDACT();

// ADDACT for a line in a colour of its own, whose service output (standard
// output off a terminal) is `service_line` instead of the line itself (the
// interpreter's messages, complete.cc), marked in the journal with
// `priority`: a failure, a warning (a wait, a drive or folder missing) or
// news (platform/console.h).
void add_activity(Int16 colour, const Text& service_line, Priority priority = Priority::kInfo);
// ADDACT for a line that tells of a failure (a refused request line): the
// same line, a failure's in the journal.
void add_failure_activity();

inline constexpr Int16 kActivityColour = 3;      // cyan: the request's own lines
inline constexpr Int16 kInterpreterColour = 12;  // light red: what the interpreter said
void CNTDRV();
void SHOWDRV();

// The notice line of the status screen.
inline constexpr const char* kNotice = "Press Ctrl-C to stop KORVANE";

}  // namespace korvane
