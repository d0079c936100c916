// app.h: the start of korvane-cmd.
//
//   korvane-cmd /C <batch file or one command line>
//   korvane-cmd            (reads command lines from standard input)
//
// Sets up the drives from the environment (a working directory that no
// drive holds ends the run with the reason on standard error, status 1),
// the interrupt handlers that remove a pending copy's temporary file, and a
// SIGPIPE that is ignored (a reader that goes away never kills a copy); then
// runs the text. With KORVANE_LINE_BUDGET in the environment the run is
// korvane's: the text after /C is the path of one batch file, taken whole,
// and the run reads at most that many batch lines. The exit status is 0 once
// the text has run, whatever its commands' outcomes (they show as messages;
// ERRORLEVEL is the batch's own and never leaves it); kExitUnfinished (61)
// when a destination of the run could not be made whole and durable (no room
// on a disk, a write or a flush that failed): korvane keeps such a request and
// carries it out again later; kExitBatchLost when korvane's batch was not
// there or went while it ran (korvane keeps that request too);
// kExitLineBudget when the run reached its budget; kExitInterrupted when it
// stopped before the end of korvane's batch. Run by hand, an interrupt ends
// the run by its signal; in a run for korvane, SIGTERM, SIGINT and SIGHUP
// stop it between two lines, the command in hand finished (SIGQUIT still
// ends it at once).
#pragma once

#include "platform/process.h"

namespace cmd {

inline constexpr int kExitUnfinished = 61;  // the number of "Disk full"
// A run for korvane (KORVANE_LINE_BUDGET set, platform/process.h) that read
// more batch lines than its budget; korvane completes such a request all the
// same.
inline constexpr int kExitLineBudget = dos::kLineBudgetStatus;
// A run for korvane that stopped between two lines of korvane's batch before
// its end (SIGTERM, SIGINT or SIGHUP): korvane keeps the request, and a later
// run goes on where this one stopped.
inline constexpr int kExitInterrupted = dos::kInterruptedStatus;
inline constexpr int kExitBatchLost = dos::kBatchLostStatus;

int run_program(int argc, char** argv);

}  // namespace cmd
