// korvane: the staging program. All of it lives in the main module library.
#include <string>
#include <string_view>
#include <utility>

#include "main/check_command.h"
#include "main/korvane.h"
#include "main/publish.h"
#include "main/watch_command.h"
#include "main/untrappable.h"
#include "main/usage.h"
#include "platform/console.h"
#include "platform/drives.h"
#include "platform/host_fs.h"
#include "platform/smb.h"

int main(int argc, char** argv) {
#ifdef KORVANE_SMB
  // Drives on SMB shares are reached through the SMB side.
  dos::host::use_smb_drives();
#else
  // Drives on SMB shares need the program that has the SMB side.
  dos::host::run_smb_side_if_needed(argv, dos::host::kSmbKorvane);
#endif
  if (auto status = korvane::watch_command(argc, argv)) return *status;
  if (argc == 2 && std::string_view(argv[1]) == "--check") return korvane::check_command();
  if (argc > 1) return korvane::answer_arguments(argc, argv);
  int status = 0;
  const int guarded = korvane::run_guarded([&status] {
    std::string why;
    auto drives = dos::Drives::from_environment(&why);
    dos::console_start();
    if (!drives) {
      // Nothing can be resolved without drives: a start-up that cannot go on.
      korvane::report_startup_problem(why);
      status = korvane::kStartupFailed;
      dos::console_end();
      return;
    }
    dos::set_drives(std::move(*drives));
    // The storage of a removed request is given back while korvane waits.
    dos::host::hold_removed_files(true);
#ifdef KORVANE_BUSY_POLL
    korvane::disable_idle_waiting();
#endif
    korvane::publish_start();
    status = korvane::run();
    dos::console_end();
    korvane::publish_end();
  });
  return guarded != 0 ? guarded : status;
}
