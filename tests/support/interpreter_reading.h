// interpreter_reading.h: what korvane-cmd's own parser makes of a batch line
// that the translation wrote, as a check on the rule of the request lines
// carried out (main/request_rules.h) that does not share its code.
//
// writes_only_moved() follows the interpreter's steps for one batch line
// (labels passed over, REM, pipes, redirections, the command word, its
// arguments) and is true when every path its command would change lies on
// `drive` (a command that would refuse its arguments changes nothing), no
// pipe runs and the only redirection is the translation's own " >nul:".
// MOVE's source is not looked at: it goes wherever it was.
#pragma once

#include <string>
#include <vector>

#include "command/parser.h"

namespace korvane_test {

inline bool on_drive(const std::string& path, const std::string& drive) {
  return path.size() >= 2 && cmd::upper(path.substr(0, 2)) == drive;
}

// COPY's destination: the first name after the first with no + before it
// and none after the name before it; nullptr when there is none (COPY then
// writes into the current directory, or joins onto its first source).
inline const cmd::Token* copy_destination(const std::vector<cmd::Token>& names) {
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (names[i].is_plus || names[i - 1].is_plus) continue;
    return &names[i];
  }
  return nullptr;
}

inline bool writes_only_moved(const std::string& batch_line, const std::string& drive) {
  if (batch_line.empty() || batch_line.front() == ':') return true;  // never run
  const std::vector<cmd::Text> parts = cmd::split_pipes(batch_line);
  if (cmd::upper(cmd::split_command(parts[0]).word) == "REM") return true;
  if (parts.size() != 1) return false;
  const cmd::Redirections r = cmd::split_redirections(parts[0]);
  if (r.input || (r.output && *r.output != "nul:")) return false;
  const cmd::CommandWord cw = cmd::split_command(r.command);
  const cmd::Text word = cmd::upper(cw.word);
  std::vector<cmd::Token> names;
  for (cmd::Token& t : cmd::tokenize(cw.tail, word == "COPY"))
    if (!t.is_switch) names.push_back(std::move(t));
  if (word == "COPY" || word == "MOVE") {
    bool any = false;  // without a name it is "Required parameter missing"
    for (const cmd::Token& t : names) any = any || !t.is_plus;
    if (!any) return true;
    const cmd::Token* destination = copy_destination(names);
    return destination != nullptr && on_drive(destination->text, drive);
  }
  if (word == "DEL" || word == "ERASE" || word == "MD" || word == "MKDIR" || word == "RD" || word == "RMDIR")
    return names.size() != 1 || on_drive(names[0].text, drive);
  if (word == "REN" || word == "RENAME")
    return names.size() != 2 || (on_drive(names[0].text, drive) && names[1].text.find_first_of("\\:") == cmd::Text::npos);
  return true;
}

}  // namespace korvane_test
