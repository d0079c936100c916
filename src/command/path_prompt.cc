// PATH and PROMPT: the two variables DOS sets with commands of their own.
//
// PATH alone shows "PATH=..." or "No Path"; "PATH ;" removes it; PATH with
// a text sets it, in capitals, as DOS keeps it. The folders it lists are
// where a bare command name is looked for as a batch file (interpreter.cc).
// PROMPT alone removes it (the prompt is $P$G again); PROMPT with a text
// sets it as typed, blanks at its end included (prompt.h says what it shows). A leading = or blanks
// before the text are passed over, so PATH=C:\BAT and PROMPT=$N$G do too.
#include "command/builtins.h"
#include "command/environment.h"
#include "command/parser.h"

namespace cmd {

namespace {

// The text after the command word: blanks and one = before it passed over.
Text value_of(std::string_view tail) {
  Text v = dos::trim_leading(tail);
  if (!v.empty() && v.front() == '=') v = dos::trim_leading(std::string_view(v).substr(1));
  return v;
}

// Sets (or, when `value` is empty, removes) a variable; false after DOS's message.
bool set_variable(const Shell& shell, std::string_view name, std::string_view value) {
  if (dos_environment().set(name, value)) return true;
  shell.complain(msg::kOutOfEnvironment);
  return false;
}

}  // namespace

Outcome run_path(Shell& shell, std::string_view tail) {
  const Text value = dos::trim_trailing(value_of(tail));
  if (value.empty()) {
    const std::optional<Text> path = dos_environment().value("PATH");
    shell.say(path ? "PATH=" + *path : Text(msg::kNoPath));
    return Outcome::kNeutral;
  }
  if (value == ";") return set_variable(shell, "PATH", "") ? Outcome::kNeutral : Outcome::kFailed;
  return set_variable(shell, "PATH", upper(value)) ? Outcome::kNeutral : Outcome::kFailed;
}

Outcome run_prompt(Shell& shell, std::string_view tail) {
  return set_variable(shell, "PROMPT", value_of(tail)) ? Outcome::kNeutral : Outcome::kFailed;
}

}  // namespace cmd
