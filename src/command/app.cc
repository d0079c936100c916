#include "command/app.h"

#include <cstdlib>
#include <string>

#include "command/interpreter.h"
#include "command/parser.h"
#include "command/shell.h"
#include "platform/remote.h"
#include "platform/drives.h"
#include "platform/handover.h"
#include "platform/host_fs.h"
#include "platform/policy.h"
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

constexpr const char* kUsage =
    "Usage: korvane-cmd /C <batch file> [arguments]\n"
    "       korvane-cmd /C <command line>\n"
    "       korvane-cmd            reads command lines from standard input\n"
    "       korvane-cmd /? | --help | --version\n"
    "\n"
    "The batch interpreter of korvane. It runs its own DOS commands only (COPY,\n"
    "DEL, MD, RD, REN, MOVE, TYPE, DIR, ECHO, SET, IF, GOTO, CALL, FOR, ...),\n"
    "never a host program, on the drives of the environment:\n"
    "\n"
    "  KORVANE_DRIVE_<L>=<folder>  maps drive letter L onto a host folder; C: is the\n"
    "                              working directory unless mapped\n"
    "  COMSPEC                     when set, korvane runs its batches with that\n"
    "                              interpreter instead of this one\n"
    "\n"
    "korvane (configured by KORVANE.CFG) runs each request's batch as\n"
    "korvane-cmd /C <batch>. Exit status, never ERRORLEVEL:\n"
    "  0   the text has run, whatever its commands did (also /? and --version)\n"
    "  1   an argument without /C\n"
    "  61  a destination could not be made whole and flushed (a full disk)\n"
    "  62  a run for korvane reached its line budget\n"
    "  63  the batch of a run for korvane was not there, or went while it ran\n"
    "  64  a run for korvane stopped between two lines before its end\n"
    "See korvane-cmd(1) and korvane(1).\n";

bool is_help(std::string_view arg) { return arg == "/?" || arg == "-?" || arg == "--help" || arg == "-h"; }

// --help, /? and --version are answered at once; any other text without a
// /C is refused rather than silently reading command lines from the keyboard.
std::optional<int> answer_arguments(int argc, char** argv, bool has_command) {
  if (argc < 2) return std::nullopt;
  const std::string_view first = argv[1];
  if (is_help(first)) {
    write_all(1, kUsage);
    return 0;
  }
  if (first == "--version") {
    write_all(1, "korvane-cmd " KORVANE_VERSION "\n");
    return 0;
  }
  if (has_command) return std::nullopt;
  write_all(2, "korvane-cmd: unexpected argument '" + std::string(first) + "' (see korvane-cmd /?)\n");
  return 1;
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
  const bool ahead = dos::started_ahead();
  std::optional<std::string> text;
  if (!ahead) {
    text = command_text(argc, argv);
    if (const std::optional<int> answered = answer_arguments(argc, argv, text.has_value())) return *answered;
  }
  // The drives and the rules of the run come from the environment and the
  // working directory, which are the run's already when korvane started this
  // interpreter ahead: they are set while the line is still to come.
  // Started by korvane, it works on korvane's drive roots, never on folders
  // of its own finding; run by hand, it opens each once now.
  (void)dos::host::take_handed_roots();
  std::string why;
  std::optional<dos::Drives> d = dos::Drives::from_environment(&why);
  if (d) {
    dos::set_drives(std::move(*d));
    dos::load_write_policy();
    dos::host::ignore_broken_pipes();
  }
  if (ahead) {
    // Started by korvane ahead of its batch: the line comes on the socket.
    text = dos::await_handover(kMaxLine);
    if (!text) return 0;  // korvane has no use for this interpreter
  }
  if (!d) {
    write_all(2, "korvane-cmd: " + why + "\n");
    return 1;
  }
  dos::host::install_interrupt_handlers();
  // Each command flushes the folders it named files in once, when it ends.
  dos::host::defer_folder_flushes(true);
  Shell shell;
  if (const char* budget = std::getenv(dos::kLineBudgetVariable)) shell.line_budget = dos::line_budget_of(budget);
  // A run for korvane stops between two lines, so that no line is left half
  // done and a later run goes on after the last one done.
  if (shell.line_budget != 0) dos::host::defer_interrupts();
  if (text) run_command_line(shell, *text);
  else run_interactive(shell);
  shell.flush();
  // What went wrong with a drive on a file server is said once, at the end.
  for (const std::string& news : dos::host::drive_news()) write_all(2, "korvane-cmd: drive " + news + "\n");
  // The status tells korvane only what it acts on; it is never ERRORLEVEL.
  const int status = shell.unfinished || output_left_unfinished() ? kExitUnfinished
                     : shell.batch_lost                           ? kExitBatchLost
                     : shell.stopped                              ? kExitInterrupted
                     : shell.budget_spent                         ? kExitLineBudget
                                                                  : 0;
  // Handed its line by korvane: the run ends with the word to korvane.
  if (ahead) dos::end_handed_run(status);
  return status;
}

}  // namespace cmd
