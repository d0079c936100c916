// process.h: running a command line through the command interpreter.
//
// run_command_line() starts `COMSPEC /C <line>` (korvane-cmd beside the running
// binary when COMSPEC is unset) in our current drive's folder, with our
// environment, stdin from /dev/null, none of our descriptors but the drive
// roots and the one it is to hold (below), and waits for its end. Its
// stdout and stderr are read as they come and handed to hooks.on_line one line
// at a time (without the line end). The exit status is returned, and looked
// at for one value: 61 says that a command found no room on a disk
// (korvane-cmd ends so), and raises 61 once the interpreter has ended, so
// that the work is kept. hooks.before runs just before the start (hand the
// terminal back), hooks.after just after the end.
//
// The wait never rests on the interpreter alone. SIGQUIT is ignored by us
// while it runs (Ctrl-\ ends the batch); a stop of ours (SIGTERM, SIGINT,
// the operator's Ctrl-C, the hang-up of our terminal; keyboard.h) is passed
// on to it as SIGTERM at once (a SIGHUP taken as a reload is none), and
// korvane-cmd stops between two lines (kInterruptedStatus). An interpreter
// that stays stopped (SIGSTOP, SIGTSTP) for two seconds, or is stopped when
// told to stop, is killed; so is one that has told of its end (handover.h)
// and has not gone two seconds later, and one dismissed that does not go.
//
// Raises 5 for a line longer than 124 characters, an interpreter that cannot
// be started (its working directory gone included) or one ended by a signal
// (Ctrl-C or Ctrl-\ at the terminal, a closed terminal, a kill, ours for one
// that stayed stopped: its batch was cut short), 7 when there is no memory to
// start it, 61 as above, 53 when our own interpreter found no batch to run
// (kBatchLostStatus).
//
// The interpreter: COMSPEC naming a drive (C:\TOOLS\CMD) is resolved
// through the drives; any other value is a host path; unset or empty, it is
// korvane-cmd in the folder of the running binary. It gets "/C" and the line
// as two arguments (no arguments for an empty line), every signal at its
// default, and only descriptors 0 (/dev/null), 1 and 2 (one pipe to us), and
// the drive roots we hold, kept across the start and named in the
// environment (host_fs.h, kRootsVariable, with drives.h's kCurrentVariable):
// it works on our folders and opens none by a path of its own; the one it is
// to hold keeps its number. It starts in
// our current folder as our root leads to it (fchdir to a descriptor
// resolved beneath the root), never in one a path names.
// A line of output ends at LF (a CR before it is dropped); a last line
// without an end is delivered too; a line is cut at kLongestOutputLine bytes
// (platform/line_splitter.h), so what a run prints never piles up here. Once the interpreter has ended, output
// still held open by a program it left behind is not waited for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace dos {

// korvane's wiring for the interpreters it starts (every such variable is
// named KORVANE_*, and batches never see one): KORVANE_LINE_BUDGET, put into
// the interpreter's environment by run_command_line() (our own value when it
// names a budget, the operator's choice; the default otherwise), tells
// korvane-cmd that it runs a batch for korvane and how many batch lines that
// run may read beyond the request's own (the lines of korvane's batch, each
// read once, always run): lines of CALLed batches, those a GOTO looks
// through or comes back to, and the commands of a FOR; past them it ends the
// batch with a message of its own.
inline constexpr const char* kLineBudgetVariable = "KORVANE_LINE_BUDGET";
inline constexpr std::uint64_t kDefaultLineBudget = 1000000;
// korvane-cmd's exit status when it ended a batch at the budget.
inline constexpr int kLineBudgetStatus = 62;
// korvane-cmd's exit status when the batch of a run for korvane was not
// there, or went while it ran: run_command_line() raises 53 then, and the
// request is kept.
inline constexpr int kBatchLostStatus = 63;
// korvane-cmd's exit status when its run stopped between two lines before
// the end of korvane's batch, at a stop: its run record (run_record.h) says
// where a later run goes on, and the request is kept.
inline constexpr int kInterruptedStatus = 64;

// The budget a value names: its number when it is one from 1 to 10^15,
// otherwise the default.
std::uint64_t line_budget_of(std::string_view value);

struct RunHooks {
  std::function<void()> before;
  std::function<void(std::string_view line)> on_line;
  std::function<void()> after;
};

// Returns the interpreter's exit status. `held`, when not -1, is a descriptor
// of ours that the interpreter keeps open until it ends (the request's claim,
// claim.h): inherited by one started for the run, passed with the line to one
// held in reserve. Every interpreter ends when korvane ends, killed outright
// included (the kernel ends it then), so none runs on beside a restarted one.
int run_command_line(std::string_view line, const RunHooks& hooks, int held = -1);

// The exit status of the interpreter that the last run_command_line() started
// (0..255); -1 when it did not start or a signal ended it.
int last_exit_status();

// Keeps korvane-cmd held in reserve for the next run (platform/handover.h),
// so that a run pays no process start: when COMSPEC is unset or empty and the
// line is not empty, run_command_line() hands its line to the interpreter
// waiting (when it was started as this run would start one and is still
// there; else to one started then), and the copy that one made of itself
// waits for the next run; only when none was made is the next one started
// while the run goes on. start_interpreter_ahead() starts one before the
// first run (once the variables of set_interpreter_variable() are set); a
// later run with other variables, another working folder or another
// interpreter ends it and starts its own. dismiss_interpreter_ahead() ends
// those waiting. Neither raises; a failure to start one is the next run's to
// report.
void start_interpreter_ahead();
void dismiss_interpreter_ahead();

// A run by an interpreter held in reserve ends when the interpreter tells of
// its end, before its process is gone (handover.h): the teardown of its
// memory is no part of the run. Such interpreters are reaped by the next run
// when gone by then; settle_interpreters() waits for the rest (a fraction of
// a millisecond each; one stopped, or still there after two seconds, or any
// once korvane is to stop, is killed), so that none is left unreaped while
// korvane is idle. dismiss_interpreter_ahead() settles them too. Never raises.
void settle_interpreters();

// The interpreter that run_command_line() would start; 5 when a COMSPEC on a
// drive cannot be resolved.
std::filesystem::path interpreter_path();

// A variable every later interpreter gets in its environment, beside ours
// (the rules of its run, platform/policy.h). Never raises.
void set_interpreter_variable(std::string_view name, std::string_view value);

}  // namespace dos
