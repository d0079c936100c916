// The news of the drives on file servers, as activity lines.
#include "main/cycle.h"
#include "main/korvane.h"
#include "main/trap.h"
#include "platform/remote.h"

namespace korvane {

using namespace dos;

void report_drive_news() {
  for (const std::string& news : host::drive_news()) {
    const Text line = join("Drive ", Text(news));
    step([&] { LineText = line; });
    add_activity(kInterpreterColour, line);
  }
}

}  // namespace korvane
