// fuzz_config: KORVANE.CFG read by start-up, against a model of the rules.
//
// The input is the whole file. Start-up reads it from a real C: drive, and
// the settings it arrives at (COUNTRY, REQUEST-DIR, VALID-DRIVES and the
// drives taken from them, LOGFILE, and once the request directory is usable
// the derived ones) must equal what this target works out from the rules on
// its own: keys recognised by their leading characters after trimming and
// capitals, the character after the key dropped, the last line winning, a
// key alone keeping the setting, drives D to Y only and no more than 26, a
// line that cannot be read handled as the previous line once more and two
// such lines in a row ending the reading, a UTF-8 byte-order mark before the
// first line skipped. Only C: is mapped: a request directory on another
// drive is refused with a message.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/dos_lines.h"
#include "fuzz/fuzz_check.h"
#include "main/korvane.h"
#include "main/trap.h"
#include "platform/drives.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/text.h"

namespace fs = std::filesystem;
using korvane_fuzz::check;

namespace {

struct Settings {
  std::int16_t country = 0;
  std::string request_dir, drives_text, log_file;
  std::vector<std::string> drive_list = std::vector<std::string>(26);
  std::int16_t drive_count = 0;
};

// The value after a key of k characters, or nothing for the key alone.
bool cut(const std::string& line, std::size_t k, std::string& value) {
  if (line.size() == k) return false;
  value = korvane_fuzz::trim_blanks(std::string_view(line).substr(k + 1));
  return true;
}

void take_line(const std::string& line, Settings& s, std::string& country_value) {
  if (line.rfind("COUNTRY", 0) == 0) {
    cut(line, 7, country_value);
    try {
      s.country = dos::round_to_int16(dos::number_of(country_value));
    } catch (const dos::DosError&) {
      // out of range: the code stays as it was
    }
  }
  if (line.rfind("REQUEST-DIR", 0) == 0) cut(line, 11, s.request_dir);
  if (line.rfind("VALID-DRIVES", 0) == 0) {
    cut(line, 12, s.drives_text);
    for (char c : s.drives_text) {
      if (c <= 'C' || c >= 'Z') continue;
      s.drive_count = dos::wrap_add(s.drive_count, 1);
      if (s.drive_count >= 1 && s.drive_count <= 26)
        s.drive_list[static_cast<std::size_t>(s.drive_count - 1)] = std::string(1, c) + ":";
    }
  }
  if (line.rfind("LOGFILE", 0) == 0) cut(line, 7, s.log_file);
}

Settings model(std::string_view file) {
  Settings s;
  std::string country_value, previous;
  int failed = 0;
  std::vector<korvane_fuzz::ModelLine> lines = korvane_fuzz::dos_lines(file);
  if (!lines.empty() && !lines[0].too_long && lines[0].text.rfind("\xEF\xBB\xBF", 0) == 0) lines[0].text.erase(0, 3);
  for (const korvane_fuzz::ModelLine& l : lines) {
    std::string line;
    if (l.too_long) {
      if (++failed == 2) break;
      line = previous;  // already trimmed and in capitals
    } else {
      failed = 0;
      if (l.text.empty()) continue;
      line = korvane_fuzz::capitals(korvane_fuzz::trim_blanks(l.text));
    }
    previous = line;
    take_line(line, s, country_value);
  }
  return s;
}

fs::path& drive_c() {
  static fs::path* c = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) korvane_fuzz::fail("mkdtemp");
    auto* p = new fs::path(fs::canonical(tmpl));
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(drive_c(), ec);
    });
    dos::Drives::Folders folders;
    folders['C' - 'A'] = *p;
    dos::set_drives(*dos::Drives::make(folders, *p));
    korvane::install_trap();
    return p;
  }();
  return *c;
}

std::string shown(const std::string& s) { return "[" + s.substr(0, 80) + (s.size() > 80 ? "...]" : "]"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  std::ofstream(drive_c() / "KORVANE.CFG", std::ios::binary | std::ios::trunc) << file;
  korvane::make_state();
  korvane::ErrCode = 0;
  korvane::read_configuration();
  dos::close_all();

  const Settings want = model(file);
  check(korvane::CountryCode == want.country, [&] {
    return "COUNTRY " + std::to_string(korvane::CountryCode) + ", want " + std::to_string(want.country);
  });
  check(korvane::RequestDir == want.request_dir,
        [&] { return "REQUEST-DIR " + shown(korvane::RequestDir) + ", want " + shown(want.request_dir); });
  check(korvane::DrivesText == want.drives_text, "VALID-DRIVES text");
  check(korvane::LogFile == want.log_file,
        [&] { return "LOGFILE " + shown(korvane::LogFile) + ", want " + shown(want.log_file); });
  check(korvane::DriveCount == want.drive_count, [&] {
    return "drive count " + std::to_string(korvane::DriveCount) + ", want " + std::to_string(want.drive_count);
  });
  for (int i = 1; i <= 26; ++i)
    check(korvane::DriveList.at(i) == want.drive_list[static_cast<std::size_t>(i - 1)],
          [&] { return "drive list entry " + std::to_string(i) + " " + shown(korvane::DriveList.at(i)); });

  // The derived settings, when the request directory is usable (otherwise
  // start-up ends with its message, which pauses: not called here).
  if (want.request_dir.size() < 2 || want.request_dir[1] != ':') return 0;
  if (want.request_dir[0] != 'C') {
    check(!korvane::startup_problem().empty(), "a request directory on a drive that is not mapped taken");
    return 0;
  }
  check(korvane::startup_problem().empty(), [&] { return "start-up refused: " + korvane::startup_problem(); });
  check(korvane::settle_configuration(), "a usable request directory refused");
  std::string dir = want.request_dir;
  if (dir.back() != '\\' && dir.size() < 32767) dir += '\\';
  check(korvane::RequestDir == dir,
        [&] { return "RequestDir " + shown(korvane::RequestDir) + ", want " + shown(dir); });
  check(korvane::RequestDrive == dir.substr(0, 2), "RequestDrive");
  const int style = want.country == 44 || want.country == 61 ? 6 : 2;
  check(korvane::DateStyle == style, "DateStyle");
  return 0;
}
