// The news of the drives on file servers, as activity lines.
#include "main/cycle.h"
#include "main/korvane.h"
#include "main/served.h"
#include "main/trap.h"
#include "platform/host_fs.h"
#include "platform/remote.h"

namespace korvane {

using namespace dos;

void report_drive_news() {
  for (const std::string& news : host::drive_news()) {
    const Text line = join("Drive ", Text(news));
    step([&] { LineText = line; });
    // Each piece of news begins with its drive ("F: ..."): one back is news,
    // one that cannot be had a warning.
    const bool drive = !news.empty() && news[0] >= 'A' && news[0] <= 'Z';
    const bool ready = drive && host::drive_ready(news[0] - 'A');
    add_activity(kInterpreterColour, line, ready ? Priority::kInfo : Priority::kWarning);
    if (drive) note_drive(news[0] - 'A', ready);
  }
}

}  // namespace korvane
