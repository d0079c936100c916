#include "main/usage.h"

#include <cstdio>
#include <string_view>

namespace korvane {

namespace {

constexpr const char* kUsage =
    "Usage: korvane\n"
    "       korvane --check\n"
    "       korvane --view [--pid PID] [FOLDER|NAME]\n"
    "       korvane --status [--prometheus] [--pid PID] [FOLDER|NAME]\n"
    "       korvane --help | --version\n"
    "\n"
    "KORVANE carries out the file-staging requests (LAN*.REQ) that other programs\n"
    "drop into its request folder, shows an 80x25 status screen and logs each\n"
    "activity line. With no argument it serves until Ctrl-C, SIGTERM or SIGINT\n"
    "ends it; SIGHUP reads KORVANE.CFG anew between two requests (the hang-up of\n"
    "the terminal it runs in still ends it).\n"
    "\n"
    "  --check                     reads KORVANE.CFG and the drive variables as a\n"
    "                              start would, prints the settings and warns of\n"
    "                              what reads wrong; starts nothing\n"
    "  --view                      the screen of a running instance, live: the one\n"
    "                              started in FOLDER (default: .) or korvane@NAME\n"
    "  --status                    its state as key: value lines, or Prometheus'\n"
    "                              text (--prometheus); --pid picks one of several\n"
    "\n"
    "  KORVANE.CFG                 read from the working directory at start (and at\n"
    "                              SIGHUP), lines ended by CR LF: REQUEST-DIR C:\\REQ\n"
    "                              (required), VALID-DRIVES, COUNTRY, LOGFILE\n"
    "  KORVANE_DRIVE_<L>=<folder>  maps drive letter L onto a host folder; C: is the\n"
    "                              working directory unless mapped\n"
    "  COMSPEC                     the batch interpreter (default: korvane-cmd beside\n"
    "                              korvane)\n"
    "\n"
    "Exit status: 0; 2 for a wrong argument; 78 when start-up (or --check) finds\n"
    "that it cannot go on, the reason shown; --status 1 when no instance runs.\n"
    "See korvane(1) and korvane-cmd(1).\n";

bool is_help(std::string_view arg) { return arg == "--help" || arg == "-h" || arg == "/?" || arg == "-?"; }

}  // namespace

int answer_arguments(int argc, char** argv) {
  if (argc == 2 && is_help(argv[1])) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::fputs("korvane " KORVANE_VERSION "\n", stdout);
    return 0;
  }
  // With --help or --version first, the argument after it is the odd one.
  const bool known = is_help(argv[1]) || std::string_view(argv[1]) == "--version" ||
                     std::string_view(argv[1]) == "--check";
  std::fprintf(stderr, "korvane: unexpected argument '%s' (korvane takes none; see korvane --help)\n",
               argv[known ? 2 : 1]);
  return kUsageError;
}

}  // namespace korvane
