// Start-up: KORVANE.CFG read once, the derived settings, then the screen and
// the request cycle.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/attempt.h"
#include "main/korvane.h"
#include "main/served.h"
#include "main/trap.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/screen.h"

namespace korvane {

using namespace dos;

namespace {

constexpr std::string_view kMissingRequestDir = "KORVANE.CFG has no Request-Dir statement";

// The value of the last COUNTRY line, kept so that a line holding the key
// alone works the number out again from it.
Text g_country_value;
int g_line_length = 0;

// What the reading saw, for the start-up message: the failure of the open,
// the failure that ended the reading early, the REQUEST-DIR lines met, and
// whether the next line read is the file's first.
int g_open_fault = 0;
int g_read_fault = 0;
int g_request_dir_lines = 0;
bool g_first_line = false;

// The lines taken as statements, for korvane --check: the number of the line
// in hand and the line as it stands.
std::vector<ConfigStatement> g_statements;
int g_line_number = 0;
Text g_line_as_read;

// An editor's UTF-8 byte-order mark before the first line is no part of it.
void skip_byte_order_mark(bool first) {
  if (first && left(LineText, 3) == "\xEF\xBB\xBF") LineText = mid(LineText, 4);
}

// LineText without the key and its separator, then without blanks. Fails
// with 5 when LineText is the key alone.
Text cut_value(int key_length) { return trim(right(LineText, length(LineText) - (key_length + 1))); }

bool key_is(std::string_view key) {
  if (left(LineText, length(key)) != key) return false;
  g_statements.push_back({g_line_number, g_line_as_read, std::string(key)});
  return true;
}

// One line of the file, already trimmed and in capitals, against the keys.
void take_keys() {
  if (test([] { return key_is("COUNTRY"); })) {
    step([] { g_country_value = cut_value(7); });
    step([] { CountryCode = round_to_int16(number_of(g_country_value)); });
  }
  if (test([] { return key_is("REQUEST-DIR"); })) {
    ++g_request_dir_lines;
    step([] { RequestDir = cut_value(11); });
  }
  if (test([] { return key_is("VALID-DRIVES"); })) {
    step([] { DrivesText = cut_value(12); });
    GETDRV();
  }
  if (test([] { return key_is("LOGFILE"); })) {
    step([] { LogFile = cut_value(7); });
  }
}

}  // namespace

void read_configuration() {
  g_country_value.clear();
  g_read_fault = 0;
  g_request_dir_lines = 0;
  g_statements.clear();
  g_line_number = 0;
  g_open_fault = step_result([] { open_file("KORVANE.CFG", kConfigFile, OpenKind::kReadDenyWrite); });
  g_first_line = g_open_fault == 0;
  int failed_reads = 0;
  while (test([] { return !at_end(kConfigFile); })) {
    const auto kept = ErrCode;
    ErrCode = 0;
    step([] {
      const bool first = std::exchange(g_first_line, false);
      LineText = read_line(kConfigFile);
      skip_byte_order_mark(first);
      g_line_length = length(LineText);
      ++g_line_number;
      g_line_as_read = LineText;
    });
    // A failed read handles the previous line once more; a second failure in
    // a row ends the reading, so a file that keeps failing cannot hold us.
    if (ErrCode != 0) {
      if (++failed_reads == 2) {
        g_read_fault = ErrCode;
        break;
      }
    } else {
      ErrCode = kept;
      failed_reads = 0;
    }
    if (test([] { return g_line_length == 0; })) continue;
    step([] { LineText = capitals(trim(LineText)); });
    take_keys();
  }
  step([] { close_file(kConfigFile); });
}

const std::vector<ConfigStatement>& configuration_statements() { return g_statements; }

void GETDRV() {
  for (int i = 1; test([&] { return i <= length(DrivesText); }); ++i) {
    if (test([&] {
          const int code = first_code(mid(DrivesText, i, 1));
          return code > 'C' && code < 'Z';
        })) {
      step([] { DriveCount = wrap_add(DriveCount, 1); });
      step([&] { DriveList.at(DriveCount) = join(mid(DrivesText, i, 1), ":"); });
    }
  }
}

namespace {

// The folder KORVANE.CFG is looked for in: the working directory.
std::string config_folder() {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::string("the working directory") : shown_host_path(cwd);
}

// A text of the configuration (code page 437) as UTF-8.
std::string shown_text(std::string_view text) {
  std::string s;
  append_cp437(s, text);
  return s;
}

std::string config_problem() {
  const std::string where = "KORVANE.CFG in " + config_folder();
  if (g_open_fault == err::kFileNotFound) return "KORVANE.CFG not found in " + config_folder();
  if (g_open_fault == err::kPermissionDenied) return where + " is held open for writing by another program";
  if (g_open_fault != 0) return where + " cannot be opened: " + std::string(error_message(g_open_fault));
  if (!RequestDir.empty()) return {};
  if (g_read_fault != 0) return where + " cannot be read to its end: " + std::string(error_message(g_read_fault));
  if (g_request_dir_lines == 0) return std::string(kMissingRequestDir);
  return "KORVANE.CFG: REQUEST-DIR names no folder (write it as REQUEST-DIR C:\\REQ)";
}

// A REQUEST-DIR value whose second character is no colon.
std::string driveless_problem() {
  const std::string value = shown_text(RequestDir);
  const std::string head = "KORVANE.CFG: REQUEST-DIR " + value;
  if (left(RequestDir, 1) == "/") {
    return head + " is a host path: name the folder by its drive (C:\\REQ) and map the drive with KORVANE_DRIVE_C";
  }
  // "REQUEST-DIR = F:\REQ": the blank is the separator, the value begins with "=".
  std::size_t from = 0;
  while (from < RequestDir.size() && (RequestDir[from] == '=' || RequestDir[from] == ':' || RequestDir[from] == ' ')) {
    ++from;
  }
  if (from > 0 && from + 1 < RequestDir.size() && RequestDir[from + 1] == ':') {
    return "KORVANE.CFG: REQUEST-DIR \"" + value + "\" does not begin with a drive: one character only" +
           " stands between the key and the folder (REQUEST-DIR " + shown_text(RequestDir.substr(from)) + ")";
  }
  return head + " does not begin with a drive letter and a colon (as in C:\\REQ)";
}

std::string drive_problem() {
  const char letter = RequestDir[0];
  const std::string value = shown_text(RequestDir);
  if (letter < 'A' || letter > 'Z') {
    return "KORVANE.CFG: REQUEST-DIR " + value + " does not begin with a drive letter A to Z";
  }
  if (drives().exists(letter)) return {};
  return "KORVANE.CFG: REQUEST-DIR " + value + " is on drive " + letter + ":, which is not mapped (set KORVANE_DRIVE_" +
         letter + " to its folder)";
}

}  // namespace

std::string shown_host_path(const std::filesystem::path& path) {
  std::string s = path.string();
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  }
  return s;
}

std::string startup_problem() {
  std::string problem = config_problem();
  if (!problem.empty()) return problem;
  if (mid(RequestDir, 2, 1) != ":") return driveless_problem();
  return drive_problem();
}

void report_startup_problem(std::string_view line) {
  // On a terminal the line stands where the cursor is (the screen is not
  // cleared yet); otherwise it goes to standard error, for the journal and
  // for scripts, and standard output stays the activity lines' alone.
  startup_line(line);
  step([] { beep(); });
  step([] { pause_seconds(5); });
}

bool settle_configuration() {
  const std::string problem = startup_problem();
  if (!problem.empty()) {
    report_startup_problem(problem);
    return false;
  }
  derive_settings();
  return true;
}

void derive_settings() {
  if (test([] { return right(RequestDir, 1) != "\\"; })) {
    step([] { RequestDir = join(RequestDir, "\\"); });
  }
  step([] { DateStyle = 2; });
  if (test([] { return CountryCode == 44 || CountryCode == 61; })) {
    step([] { DateStyle = 6; });
  }
  step([] { RequestDrive = left(RequestDir, 2); });
}

int run() {
  make_state();
  install_trap();
  read_configuration();
  const bool settled = settle_configuration();
  if (settled) {
    // From here on SIGHUP reads KORVANE.CFG anew between requests.
    take_hangup_as_reload();
    hand_rules_to_interpreter();
    // The first request's interpreter is started now, not at its arrival.
    start_interpreter_ahead();
    DRAWSCR();
    announce_service();
    request_cycle();
    dismiss_interpreter_ahead();
  }
  step([] { close_all(); });
  return settled ? 0 : kStartupFailed;
}

}  // namespace korvane
