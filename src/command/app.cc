#include "command/app.h"

#include <string>

#include "command/interpreter.h"
#include "command/parser.h"
#include "command/shell.h"
#include "platform/drives.h"
#include "platform/host_fs.h"
#include "platform/policy.h"

namespace cmd {

namespace {

// The text after /C: the rest of the arguments joined by blanks.
std::optional<std::string> command_text(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.size() < 2 || a[0] != '/' || (a[1] != 'C' && a[1] != 'c')) continue;
    std::string text(a.substr(2));
    for (int j = i + 1; j < argc; ++j) {
      if (!text.empty()) text += ' ';
      text += argv[j];
    }
    return text;
  }
  return std::nullopt;
}

// Without /C: one command line per line of standard input, until its end or EXIT.
void run_interactive(Shell& shell) {
  const bool terminal = dos::host::is_terminal(0);
  std::string line;
  for (;;) {
    shell.flush();
    if (terminal) write_all(shell.out, Text(1, '\n').append(shell.prompt()));
    line.clear();
    std::optional<char> c;
    while ((c = dos::host::read_byte(0)) && *c != '\n') line += *c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine) shell.complain("Command line too long");
    else run_line(shell, line);
    if (shell.exiting || !c) return;
  }
}

}  // namespace

int run_program(int argc, char** argv) {
  std::string why;
  std::optional<dos::Drives> d = dos::Drives::from_environment(&why);
  if (!d) {
    write_all(2, "korvane-cmd: " + why + "\n");
    return 1;
  }
  dos::set_drives(std::move(*d));
  dos::load_write_policy();
  dos::host::ignore_broken_pipes();
  dos::host::install_interrupt_handlers();
  Shell shell;
  const std::optional<std::string> text = command_text(argc, argv);
  if (text) run_command_line(shell, *text);
  else run_interactive(shell);
  shell.flush();
  // The status tells korvane only what it acts on; it is never ERRORLEVEL.
  return shell.out_of_room || output_found_no_room() ? kExitOutOfRoom : 0;
}

}  // namespace cmd
