#include "command/app.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "command/interpreter.h"
#include "command/parser.h"
#include "command/shell.h"
#include "command/transfer.h"
#include "platform/drives.h"
#include "platform/process.h"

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
int run_interactive(Shell& shell) {
  const bool terminal = ::isatty(0) != 0;
  std::string line;
  for (;;) {
    shell.flush();
    if (terminal) write_all(shell.out, Text(1, '\n').append(shell.prompt()));
    line.clear();
    char c = 0;
    ssize_t n = 0;
    while ((n = ::read(0, &c, 1)) == 1 && c != '\n') line += c;
    if (n < 0 && errno == EINTR) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine) shell.complain("Command line too long");
    else run_line(shell, line);
    if (shell.exiting || n <= 0) return shell.errorlevel;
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
  ::signal(SIGPIPE, SIG_IGN);
  install_interrupt_handlers();
  Shell shell;
  if (const char* budget = std::getenv(dos::kLineBudgetVariable)) shell.line_budget = dos::line_budget_of(budget);
  const std::optional<std::string> text = command_text(argc, argv);
  const int status = text ? run_command_line(shell, *text) : run_interactive(shell);
  shell.flush();
  if (shell.out_of_room) return kExitOutOfRoom;
  if (shell.budget_spent) return kExitLineBudget;
  const int code = status & 255;
  // The statuses that tell korvane something are the interpreter's own.
  if (shell.line_budget != 0 && (code == kExitOutOfRoom || code == kExitLineBudget)) return 1;
  return code;
}

}  // namespace cmd
