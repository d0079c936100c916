// korvane --check: KORVANE.CFG and the drives read as a start reads them, and
// the settings that follow printed; nothing is started.
#include "main/check_command.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "format/snapshot.h"
#include "main/attempt.h"
#include "main/cycle.h"
#include "main/served.h"
#include "main/trap.h"
#include "platform/cp437.h"
#include "platform/drives.h"
#include "platform/error.h"
#include "platform/host_fs.h"
#include "platform/process.h"
#include "platform/remote.h"

namespace korvane {

using namespace dos;

namespace {

std::string utf8(std::string_view cp437) {
  std::string out;
  append_cp437(out, cp437);
  return out;
}

void put(const char* label, const std::string& value) { std::printf("%-16s%s\n", label, value.c_str()); }

void warn(const std::string& line) { std::fprintf(stderr, "korvane --check: warning: %s\n", line.c_str()); }

bool is_letter_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The words of a value, split at blanks.
int words_of_several_letters(std::string_view value) {
  int words = 0;
  std::size_t run = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    const bool letter = i < value.size() && value[i] >= 'A' && value[i] <= 'Z';
    if (letter) {
      ++run;
      continue;
    }
    if (run > 1) ++words;
    run = 0;
  }
  return words;
}

// A number as COUNTRY reads it begins with a digit, a sign, a point or &.
bool begins_with_number(std::string_view value) {
  return !value.empty() && ((value[0] >= '0' && value[0] <= '9') || value[0] == '-' || value[0] == '+' ||
                            value[0] == '.' || value[0] == '&');
}

// A drive as the check shows it: its letter, folder and whether it is there.
std::string drive_state(int drive) {
  const char letter = static_cast<char>('A' + drive);
  const std::filesystem::path& folder = drives().folder(letter);
  const std::string shown = shown_host_path(folder);
  if (host::is_remote_folder(folder.native())) return shown + " (on a file server: looked at when korvane runs)";
  const std::string fault = host::drive_fault(drive);
  return fault.empty() ? shown + " (there)" : shown + " (not ready: " + fault + ")";
}

void print_drives() {
  bool first = true;
  for (int d = 0; d < 26; ++d) {
    const char letter = static_cast<char>('A' + d);
    if (!drives().exists(letter)) continue;
    put(first ? "drives" : "", std::string(1, letter) + ": " + drive_state(d));
    first = false;
  }
}

void print_request_folder() {
  bool there = false;
  step([&] {
    const HostPath found = find_request_folder();
    there = found.exists && found.is_directory;
  });
  const std::string host = request_folder_host_form();
  put("request folder", utf8(RequestDir) + " = " + host + (there ? " (there)" : " (missing)"));
  if (!there) warn("the request folder " + utf8(RequestDir) + " (" + host + ") does not exist: korvane waits for it");
}

void print_log() {
  if (LogFile.empty()) {
    put("log", "none (LOGFILE is not set: nothing is logged)");
    return;
  }
  HostPath found;
  const int fault = step_result([&] { found = drives().resolve(drives().full_path(LogFile)); });
  if (fault != 0) {
    put("log", utf8(LogFile) + " (cannot be written: " + std::string(error_message(fault)) + ")");
    warn("the log " + utf8(LogFile) + " cannot be written (" + std::string(error_message(fault)) +
         "): activity lines reach the screen and the service output only");
    return;
  }
  const std::string host = shown_host_path(host_path_of(found.place));
  put("log", utf8(LogFile) + " = " + host + (found.exists ? " (there)" : " (made at the first line)"));
}

void print_dates() {
  ClockSnapshot now;
  step([&] { now = take_snapshot(DateStyle); });
  put("country", std::to_string(CountryCode) + ": dates as " + utf8(trim(now.DateText)));
}

void print_interpreter() {
  const char* comspec = std::getenv("COMSPEC");
  std::string path;
  const int fault = step_result([&] { path = shown_host_path(interpreter_path()); });
  if (fault != 0) path = std::string("cannot be found: ") + std::string(error_message(fault));
  put("interpreter", comspec && *comspec ? "COMSPEC " + std::string(comspec) + " (" + path + ")"
                                         : "korvane-cmd beside korvane (" + path + ")");
}

void print_settings() {
  std::error_code ec;
  put("KORVANE.CFG", shown_host_path(std::filesystem::current_path(ec) / "KORVANE.CFG"));
  print_request_folder();
  print_drives();
  put("CD-ROM drives", utf8(drives_shown(DriveList)));
  print_log();
  print_dates();
  print_interpreter();
}

void warn_of_comment_like_lines() {
  for (const ConfigStatement& s : configuration_statements()) {
    const std::string why = comment_like(s);
    if (why.empty()) continue;
    warn("KORVANE.CFG line " + std::to_string(s.line) + " is taken as " + s.key + ", but reads like a comment (" +
         why + "): " + utf8(trim(s.text)));
  }
}

}  // namespace

std::string comment_like(const ConfigStatement& s) {
  const Text line = capitals(trim(s.text));
  const std::size_t k = s.key.size();
  if (line.size() > k && is_letter_or_digit(line[k])) return "the key runs on into a longer word";
  const Text value = line.size() > k ? trim(line.substr(k + 1)) : Text();
  const bool path = s.key == "REQUEST-DIR" || s.key == "LOGFILE";
  if (path && value.find(' ') != Text::npos) return "a DOS path holds no blank";
  if (s.key == "COUNTRY" && !value.empty() && !begins_with_number(value)) return "the value is no number";
  if (s.key == "VALID-DRIVES" && words_of_several_letters(value) > 1) return "the value is words, not drive letters";
  return {};
}

int check_command() {
  std::string why;
  auto found = Drives::from_environment(&why);
  if (!found) {
    std::fprintf(stderr, "korvane --check: %s\n", why.c_str());
    return kStartupFailed;
  }
  set_drives(std::move(*found));
  make_state();
  install_trap();
  read_configuration();
  const std::string problem = startup_problem();
  warn_of_comment_like_lines();
  if (!problem.empty()) {
    std::fprintf(stderr, "korvane --check: %s\n", problem.c_str());
    return kStartupFailed;
  }
  derive_settings();
  print_settings();
  std::fflush(stdout);
  return 0;
}

}  // namespace korvane
