// KORVANE.CFG read anew between requests, at the operator's SIGHUP.
#include <array>
#include <cstdint>
#include <string>

#include "display/disp.h"
#include "main/cycle.h"
#include "main/korvane.h"
#include "main/served.h"
#include "main/trap.h"
#include "platform/process.h"
#include "platform/screen.h"

namespace korvane {

using namespace dos;

namespace {

// What KORVANE.CFG decides, and what start-up derives from it.
struct Settings {
  Int16 country = 0;
  Text request_dir;
  Text drives_text;
  Int16 drive_count = 0;
  dos::List<Text, 26> drive_list;
  Text log_file;
  Int16 date_style = 2;
  Text request_drive;
};

Settings settings_now() {
  return {CountryCode, RequestDir, DrivesText, DriveCount, DriveList, LogFile, DateStyle, RequestDrive};
}

void put_back(const Settings& s) {
  CountryCode = s.country;
  RequestDir = s.request_dir;
  DrivesText = s.drives_text;
  DriveCount = s.drive_count;
  DriveList = s.drive_list;
  LogFile = s.log_file;
  DateStyle = s.date_style;
  RequestDrive = s.request_drive;
}

// The settings KORVANE.CFG sets, back to their values before any line is read.
void clear_settings() { put_back(Settings{}); }

std::string or_none(const Text& value) { return value.empty() ? "none" : value; }

void say_change(const char* key, const std::string& now, const std::string& was) {
  say(std::string("KORVANE.CFG read again: ") + key + " " + now + " (was " + was + ")", kActivityColour,
      Priority::kInfo);
}

// Each drive's count follows its letter into the new list; a drive new to it
// starts at 0. The box is drawn anew, without the rows of drives gone.
void follow_drive_list(const dos::List<Text, 26>& before, const dos::List<std::int32_t, 26>& hits_before) {
  dos::List<std::int32_t, 26> hits;
  std::array<bool, 27> taken{};
  for (int i = 1; i <= 26; ++i) {
    for (int j = 1; j <= 26 && !DriveList.at(i).empty(); ++j) {
      if (taken[static_cast<std::size_t>(j)] || before.at(j) != DriveList.at(i)) continue;
      hits.at(i) = hits_before.at(j);
      taken[static_cast<std::size_t>(j)] = true;
      break;
    }
  }
  DriveHits = hits;
  step([] { screen().set_foreground(3); });
  for (Int16 row = 7; row <= 24; ++row) step([&] { DISP1(row, 2, repeat(17, ' ')); });
  SHOWDRV();
}

// The new settings in force: what follows from each change, then each said.
void take_effect(const Settings& before) {
  bool any = false;
  if (RequestDir != before.request_dir || LogFile != before.log_file) {
    // The runs' rules name the request folder and the log; the interpreter
    // held in reserve has the old ones and goes.
    hand_rules_to_interpreter();
    start_interpreter_ahead();
  }
  if (RequestDir != before.request_dir) {
    watch_request_folder_anew();
    say_change("REQUEST-DIR", RequestDir, before.request_dir);
    any = true;
  }
  if (LogFile != before.log_file) {
    say_change("LOGFILE", or_none(LogFile), or_none(before.log_file));
    any = true;
  }
  if (drives_shown(DriveList) != drives_shown(before.drive_list)) {
    follow_drive_list(before.drive_list, DriveHits);
    say_change("VALID-DRIVES", drives_shown(DriveList), drives_shown(before.drive_list));
    any = true;
  }
  if (CountryCode != before.country) {
    say_change("COUNTRY", std::to_string(CountryCode), std::to_string(before.country));
    any = true;
  }
  if (!any) say("KORVANE.CFG read again: no change", kActivityColour, Priority::kInfo);
}

}  // namespace

void reload_configuration() {
  const Settings before = settings_now();
  clear_settings();
  read_configuration();
  const std::string problem = startup_problem();
  if (!problem.empty()) {
    put_back(before);
    say("Settings kept: " + problem, kInterpreterColour, Priority::kFailure);
    return;
  }
  derive_settings();
  take_effect(before);
}

}  // namespace korvane
