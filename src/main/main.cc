// korvane: the staging program. All of it lives in the main module library.
#include <cstdio>
#include <string>
#include <utility>

#include "main/korvane.h"
#include "main/publish.h"
#include "main/watch_command.h"
#include "main/untrappable.h"
#include "platform/console.h"
#include "platform/drives.h"

int main(int argc, char** argv) {
  if (auto status = korvane::watch_command(argc, argv)) return *status;
  return korvane::run_guarded([] {
    std::string why;
    auto drives = dos::Drives::from_environment(&why);
    if (!drives) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return;
    }
    dos::set_drives(std::move(*drives));
#ifdef KORVANE_BUSY_POLL
    korvane::disable_idle_waiting();
#endif
    dos::console_start();
    korvane::publish_start();
    korvane::run();
    dos::console_end();
    korvane::publish_end();
  });
}
