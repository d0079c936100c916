// interpreter.h: carrying out command lines and batch files.
//
// run_command_line() is the whole of `korvane-cmd /C <text>`: when the
// text's command word names a batch file (NAME.BAT, or NAME with NAME.BAT in
// the current directory, or a host path starting with / and ending in .BAT)
// the batch runs with the words after it as %1..%9; otherwise the text runs as
// one command line. Failures show as messages; none of them, and no outcome
// of DOS's own commands, changes ERRORLEVEL (it stays 0, as in a fresh DOS
// batch, since no program is ever started).
//
// Batch files are read a line at a time (batch_file.h): each frame keeps the
// offset of its next line, so memory never grows with a batch; CALL nests 32
// deep at most ("Batch files nested too deeply"). Lines end with CR LF, LF or
// CR; a Ctrl-Z ends the file; blank lines and :labels are passed over; a GOTO
// looks for its label from the top of the file. With ECHO ON (the default) each
// line is shown after a blank line and the prompt ("C:\>COPY A B", as PROMPT
// says, prompt.h); a line starting with @ is never shown. A CALLed batch
// starts with its caller's echo state and gives it back at its end. A batch
// that a command names (CALL, or one named outside any batch) runs once that
// command has ended and its redirections are undone, as DOS sets it up only
// then: the redirections and pipe of the line bind the command alone. A bare
// name that is no command is looked for as NAME.BAT here, then in each
// folder PATH lists. %NAME%, %0..%9 and %% are put in before a
// line runs (in batch files only, as DOS does). A line longer than 127
// characters is not carried out: "Command line too long".
//
// A run for korvane (Shell::line_budget set): the text is the path of one
// batch file, taken whole (never split into a command and arguments). Its
// own lines, each read once, are the request's and always run; beyond them
// the run reads at most line_budget batch lines, a line counted once for each
// 512 bytes it spans (lines of CALLed batches, those a GOTO looks through or
// comes back to, and each command a FOR carries out); then it ends with
// "Batch stopped: line limit of the run reached". It goes on where an earlier
// run of the batch stopped, and records each line done (progress.h); a stop
// (host_fs.h, defer_interrupts) ends it between two lines, or between two
// commands of a FOR. %NAME% and SET see the DOS environment only
// (environment.h).
#pragma once

#include <string_view>

#include "command/builtins.h"
#include "command/shell.h"

namespace cmd {

void run_command_line(Shell& shell, std::string_view text);

// One command line: pipes, redirections, then the command. Output said into
// a file (a redirection, a pipe) ends its lines with CR LF (shell.h).
void run_line(Shell& shell, std::string_view line);

// The command of a line whose redirections are already in place.
Outcome run_command(Shell& shell, std::string_view command);

}  // namespace cmd
