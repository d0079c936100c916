// fuzz_request: a request file translated into its batch file, against a
// model of the translation.
//
// The input is the request file LAN00001.REQ in C:\REQ\ of a real drive.
// The batch file written beside it must hold, byte for byte, "@echo off"
// and each request line translated (the two characters after the first
// blank at or after column 6 replaced by the request drive, " >nul:"
// appended), the destinations recorded must be the texts after those
// blanks (no more than 99 of them), the source drives counted must be
// those of columns 6 and 7, and a line too long to be read must be passed
// over, the lines after it translated; a line the interpreter would read
// otherwise than the columns is refused (main/request_rules.h), its drive
// counted all the same. The batch file must
// never be the request file itself, and the request must be left as it was.
// Every batch line, as korvane-cmd's own parser reads it, must write only onto
// the request drive (support/interpreter_reading.h).
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/dos_lines.h"
#include "fuzz/fuzz_check.h"
#include "main/cycle.h"
#include "main/korvane.h"
#include "main/trap.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/interpreter_reading.h"

namespace fs = std::filesystem;
using korvane_fuzz::check;

namespace {

constexpr std::size_t kMaxText = 32767;

struct Translation {
  std::string batch = "@echo off\r\n";
  std::vector<std::string> targets;  // the first 99
  int target_count = 0;
  int hits_d = 0, hits_e = 0;
};

// The lines carried out, from the rule alone: empty lines, labels and
// remarks; else no byte of , ; = | < > % " and no tab but one after four
// letters, a command word of letters, then the line's end, or ECHO and its
// blank, or four letters, a blank and either no further blank and no COPY or
// MOVE, or a source that is no switch (and for COPY no + without a name
// after it), a destination of two characters or more and switches after it; or five letters or more, a blank, a path of
// two characters or more, for RENAME a new name without \ or :, and switches
// after them.
bool carried_out(const std::string& line) {
  if (line.empty() || line[0] == ':') return true;
  std::size_t n = 0;
  while (n < line.size() && std::isalpha(static_cast<unsigned char>(line[n]))) ++n;
  if (n == 0) return false;
  const std::string word = korvane_fuzz::capitals(line.substr(0, n));
  if (word == "REM" && (n == line.size() || line[n] == ' ' || line[n] == '\t')) return true;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\t' && i == 4 && n == 4) continue;
    if (std::string_view("\t,;=|<>%\"").find(line[i]) != std::string_view::npos) return false;
  }
  if (n == line.size()) return true;
  if (line[n] != ' ' && line[n] != '\t') return false;
  if (word == "ECHO") return true;
  if (n < 4) return false;
  std::vector<std::string> words;  // after the command word's blank, split at single blanks
  std::string w;
  for (std::size_t i = n + 1; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == ' ') {
      words.push_back(w);
      w.clear();
    } else {
      w += line[i];
    }
  }
  std::size_t switches_from = 2;
  if (n == 4) {
    if (words.size() == 1) return word != "COPY" && word != "MOVE";
    if (words[0].empty() || words[0][0] == '/' || words[1].size() < 2) return false;
    const std::size_t plus = words[0].rfind('+');  // no name after it: a join into the source
    if (word == "COPY" && plus != std::string::npos && (plus + 1 == words[0].size() || words[0][plus + 1] == '/'))
      return false;
  } else {
    if (words[0].size() < 2) return false;
    switches_from = 1;
    if (word == "RENAME") {
      while (switches_from < words.size() && words[switches_from].empty()) ++switches_from;
      if (switches_from < words.size() && words[switches_from].find_first_of("\\:") != std::string::npos) return false;
      ++switches_from;
    }
  }
  for (std::size_t i = switches_from; i < words.size(); ++i)
    if (!words[i].empty() && words[i][0] != '/') return false;
  return true;
}

// The drive counted for a line, refused or not: characters 5 and 6 of the
// activity line of its translation.
std::string counted_drive(const std::string& line) {
  const std::size_t blank = line.size() > 5 ? line.find(' ', 5) : std::string::npos;
  const std::string head = "\xC0\xC4\x10 ";
  std::string activity;
  if (blank != std::string::npos)
    activity = head + korvane_fuzz::capitals(line.substr(5, blank - 4));
  else
    activity = line.size() + 4 <= kMaxText ? head + korvane_fuzz::capitals(line) : line;
  return activity.size() > 4 ? activity.substr(4, 2) : std::string();
}

Translation model(std::string_view request) {
  Translation t;
  for (const korvane_fuzz::ModelLine& l : korvane_fuzz::dos_lines(request)) {
    if (l.too_long) continue;
    const std::string drive = counted_drive(l.text);
    if (drive == "D:") ++t.hits_d;
    else if (drive == "E:") ++t.hits_e;
    if (!carried_out(l.text)) continue;
    std::string line = l.text;
    const std::size_t blank = line.size() > 5 ? line.find(' ', 5) : std::string::npos;
    if (blank != std::string::npos) {
      ++t.target_count;
      if (t.target_count <= 99) t.targets.push_back(line.substr(blank + 1));
      for (std::size_t i = blank + 1; i < line.size() && i < blank + 3; ++i) line[i] = "C:"[i - blank - 1];
      if (line.size() + 6 <= kMaxText) line += " >nul:";
    }
    t.batch += line + "\r\n";
  }
  return t;
}

struct Site {
  fs::path c;
};

Site& site() {
  static Site* s = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) korvane_fuzz::fail("mkdtemp");
    auto* made = new Site{fs::canonical(tmpl)};
    fs::create_directories(made->c / "REQ");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(site().c, ec);
    });
    dos::Drives::Folders folders;
    folders['C' - 'A'] = made->c;
    dos::set_drives(*dos::Drives::make(folders, made->c));
    korvane::install_trap();
    // Activity lines go to stdout as service output when it is no terminal.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    return made;
  }();
  return *s;
}

std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines of a batch after its "@echo off", each ended by CR LF.
std::vector<std::string> batch_lines(const std::string& batch) {
  std::vector<std::string> lines;
  for (std::size_t at = batch.find("\r\n") + 2; at < batch.size();) {
    const std::size_t end = batch.find("\r\n", at);
    lines.push_back(batch.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::string shown(std::string_view s) {
  return "[" + std::string(s.substr(0, 120)) + (s.size() > 120 ? "...]" : "]");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  Site& s = site();
  const std::string request(reinterpret_cast<const char*>(data), size);
  const fs::path req = s.c / "REQ" / "LAN00001.REQ", bat = s.c / "REQ" / "LAN00001.BAT";
  std::ofstream(req, std::ios::binary | std::ios::trunc) << request;

  make_state();
  ErrCode = 0;
  RequestDir = "C:\\REQ\\";
  RequestDrive = "C:";
  DriveList.at(1) = "D:";
  DriveList.at(2) = "E:";
  DriveCount = 2;
  FindBuffer = dos::repeat(128, 0);
  const std::string name = "LAN00001.REQ";
  for (std::size_t i = 0; i < name.size(); ++i) FindBuffer[30 + i] = name[i];
  const bool opened = translate_request();
  dos::close_all();

  check(opened, "the request was not opened");
  check(BatchPath != RequestPath, "the batch is the request");
  check(RequestPath == "C:\\REQ\\LAN00001.REQ" && BatchPath == "C:\\REQ\\LAN00001.BAT", "request or batch path");
  check(get(req) == request, "the request file changed");
  const Translation want = model(request);
  const std::string batch = get(bat);
  check(batch == want.batch, [&] {
    std::size_t at = 0;
    while (at < batch.size() && at < want.batch.size() && batch[at] == want.batch[at]) ++at;
    return "batch differs at byte " + std::to_string(at) + ": " + shown(std::string_view(batch).substr(at)) +
           ", want " + shown(std::string_view(want.batch).substr(at));
  });
  check(ReadFault == 0, [&] { return "read fault " + std::to_string(ReadFault); });
  check(BatchFault == 0, "batch fault");
  check(TargetCount == static_cast<std::int16_t>(want.target_count), [&] {
    return "TargetCount " + std::to_string(TargetCount) + ", want " + std::to_string(want.target_count);
  });
  for (std::size_t i = 0; i < want.targets.size(); ++i)
    check(TargetList.at(static_cast<int>(i + 1)) == want.targets[i],
          [&] { return "destination " + std::to_string(i + 1) + " " + shown(TargetList.at(static_cast<int>(i + 1))); });
  check(DriveHits.at(1) == want.hits_d && DriveHits.at(2) == want.hits_e, [&] {
    return "drive counts D " + std::to_string(DriveHits.at(1)) + " E " + std::to_string(DriveHits.at(2)) + ", want " +
           std::to_string(want.hits_d) + " " + std::to_string(want.hits_e);
  });
  // Every line carried out writes, as korvane-cmd's own parser reads it,
  // only onto the request drive.
  for (const std::string& line : batch_lines(batch))
    check(korvane_test::writes_only_moved(line, "C:"), [&] { return "the batch line " + shown(line) + " writes elsewhere"; });
  std::error_code ec;
  fs::remove(bat, ec);
  return 0;
}
