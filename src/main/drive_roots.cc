// The drive roots asked after at each poll pass, and their changes said.
#include <string>

#include "main/korvane.h"
#include "main/served.h"
#include "main/trap.h"
#include "platform/host_fs.h"
#include "platform/process.h"

namespace korvane {

using namespace dos;

namespace {

// The activity line of one change, the folder last (a line is cut at 57
// characters): "Drive D: not ready (gone, or a link): /srv/cd".
std::string news_line(const host::RootNews& news) {
  const std::string drive = std::string("Drive ") + static_cast<char>('A' + news.drive) + ": ";
  const std::string folder = shown_host_path(news.path);
  switch (news.what) {
    case host::RootNews::What::kNotReady:
      return drive + "not ready (gone, or a link): " + folder;
    case host::RootNews::What::kReady:
      return drive + "ready: " + folder;
    case host::RootNews::What::kNewFolder:
      break;
  }
  return drive + "another folder: " + folder;
}

}  // namespace

bool check_drive_roots() {
  const std::vector<host::RootNews> news = host::recheck_roots();
  if (news.empty()) return false;
  bool request_drive = false;
  for (const host::RootNews& n : news) {
    const std::string line = news_line(n);
    const bool ready = n.what != host::RootNews::What::kNotReady;
    step([&] { LineText = line; });
    add_activity(ready ? kActivityColour : kWarningColour, line, ready ? Priority::kInfo : Priority::kWarning);
    note_drive(n.drive, ready);
    request_drive = request_drive || (!RequestDrive.empty() && RequestDrive[0] == 'A' + n.drive);
  }
  // The one held in reserve holds the roots it was started with: it goes,
  // and one with the roots held now takes its place.
  start_interpreter_ahead();
  return request_drive;
}

}  // namespace korvane
