// ADDACT: one activity line into the log, the recent list and the screen.
#include "display/disp.h"
#include "main/korvane.h"
#include "main/trap.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/screen.h"

namespace korvane {

using namespace dos;

namespace {

// ADDACT's steps; `service` is the service output's line, the cut line when null.
void record_activity(Int16 colour, const Text* service, Priority priority) {
  if (test([] { return length(LineText) > kActivityWidth; })) {
    step([] { LineText = left(LineText, kActivityWidth); });
  }
  if (test([] { return !LogFile.empty(); })) {
    step([] { open_file(LogFile, kLogFile, OpenKind::kAppendCompat); });
    step([] { write_line(kLogFile, LineText); });
    step([] { close_file(kLogFile); });
  }
  // Service output: without a terminal the line goes to stdout as well.
  step([&] { plain_line(service ? *service : LineText, priority); });
  int free_entry = 0;
  for (int i = 1; test([&] { return i <= 18; }); ++i) {
    if (test([&] { return RecentLines.at(i).empty(); })) {
      free_entry = i;
      break;
    }
  }
  if (test([&] { return free_entry != 0; })) {
    step([&] { RecentLines.at(free_entry) = LineText; });
    step([&] { RecentColours.at(free_entry) = colour; });
  } else {
    for (int i = 1; test([&] { return i <= 17; }); ++i) {
      step([&] { RecentLines.at(i) = RecentLines.at(i + 1); });
      step([&] { RecentColours.at(i) = RecentColours.at(i + 1); });
    }
    step([] { RecentLines.at(18) = LineText; });
    step([&] { RecentColours.at(18) = colour; });
  }
  for (Int16 i = 1; test([&] { return i <= 18; }); ++i) {
    step([] { screen().set_foreground(kActivityColour); });
    step([&] { DISP1(static_cast<Int16>(i + 6), 23, BlankRow); });
    step([&] { screen().set_foreground(RecentColours.at(i)); });
    step([&] { DISP1(static_cast<Int16>(i + 6), 23, RecentLines.at(i)); });
  }
  step([] { screen().set_foreground(kActivityColour); });
}

}  // namespace

void ADDACT() { record_activity(kActivityColour, nullptr, Priority::kInfo); }

void add_failure_activity() { record_activity(kActivityColour, nullptr, Priority::kFailure); }

void add_activity(Int16 colour, const Text& service_line, Priority priority) {
  record_activity(colour, &service_line, priority);
}

}  // namespace korvane
