// builtins.h: the commands korvane-cmd knows, and nothing else.
//
// Each command takes the shell and the text after its name (redirections
// already taken out), reports its failures with DOS messages on the shell's
// error channel and returns its outcome: kOk it did its work, kFailed it
// did not, kNeutral it has nothing to do with files (ECHO, REM, SET, GOTO,
// IF's test...). No outcome changes ERRORLEVEL: as on DOS, a command of the
// interpreter's own leaves it as it was.
// find_builtin() is the only way from a command word to code: a word it does
// not know is "Bad command or file name", never a host program.
#pragma once

#include <string_view>

#include "command/messages.h"
#include "command/shell.h"
#include "platform/error.h"

namespace cmd {

enum class Outcome { kOk, kFailed, kNeutral };

using Builtin = Outcome (*)(Shell& shell, std::string_view tail);

// The command of a word in capitals; nullptr for every other word.
Builtin find_builtin(std::string_view word);
// The name of the command a word in capitals starts with when a character
// that may be glued to it follows (ECHO. CD\ : ECHO, CD); empty otherwise.
std::string_view builtin_glued_in(std::string_view word);

// Shows the message of a failure of the host-file layer; no room or a failed
// write or flush marks the run unfinished (it ends with 61).
Outcome report(const Shell& shell, const dos::DosError& e, msg::Context context);
// Shows "Invalid switch - /X".
Outcome bad_switch(const Shell& shell, std::string_view text);

Outcome run_copy(Shell& shell, std::string_view tail);
Outcome run_move(Shell& shell, std::string_view tail);
Outcome run_del(Shell& shell, std::string_view tail);
Outcome run_md(Shell& shell, std::string_view tail);
Outcome run_rd(Shell& shell, std::string_view tail);
Outcome run_ren(Shell& shell, std::string_view tail);
Outcome run_type(Shell& shell, std::string_view tail);
Outcome run_cd(Shell& shell, std::string_view tail);
Outcome run_dir(Shell& shell, std::string_view tail);
// A drive change: `letter` is the capital of a word "X:".
Outcome change_drive(Shell& shell, char letter);

// Batch and shell commands (interpreter.cc).
Outcome run_echo(Shell& shell, std::string_view tail);
Outcome run_rem(Shell& shell, std::string_view tail);
Outcome run_set(Shell& shell, std::string_view tail);
Outcome run_if(Shell& shell, std::string_view tail);
Outcome run_goto(Shell& shell, std::string_view tail);
Outcome run_exit(Shell& shell, std::string_view tail);
Outcome run_shift(Shell& shell, std::string_view tail);
Outcome run_call(Shell& shell, std::string_view tail);
Outcome run_pause(Shell& shell, std::string_view tail);
Outcome run_ver(Shell& shell, std::string_view tail);

// PATH and PROMPT (path_prompt.cc).
Outcome run_path(Shell& shell, std::string_view tail);
Outcome run_prompt(Shell& shell, std::string_view tail);

}  // namespace cmd
