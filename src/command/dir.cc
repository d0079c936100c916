// DIR: the files and folders of a directory as DOS lists them.
#include <cstdio>

#include "command/builtins.h"
#include "command/listing.h"
#include "command/parser.h"
#include "platform/host_dir.h"

namespace cmd {

namespace {

// 1234567 as "1,234,567".
Text grouped(unsigned long long n) {
  Text digits = std::to_string(n);
  Text out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // The comma goes in front of a digit when the count of digits left, this one included, is a
    // multiple of three: 1234567 gets one at i = 1 (six left) and at i = 4 (three left). The test
    // for i > 0 keeps 123 from becoming ",123".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The time of last change as DIR shows it, from DOS's packed local time.
Text stamp(const dos::host::Status& st) {
  std::uint16_t time = 0, date = 0;
  dos::host::pack_time(st.mtime.sec, time, date);
  // The hour sits in the top five bits of the packed time and the minute in the six below; the
  // lowest five bits, the seconds, are dropped. The date counts years from 1980, so 2024 gives 124
  // here and prints as 24.
  const int hour24 = time >> 11, minute = (time >> 5) & 63;
  const int year = 80 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
  // Midnight and noon both show as 12: hour 0 is 12:00a, hour 12 is 12:00p and hour 13 is 1:00p.
  const int hour = hour24 % 12 == 0 ? 12 : hour24 % 12;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%02d  %2d:%02d%c", month, day, year % 100, hour, minute, hour24 < 12 ? 'a' : 'p');
  return buf;
}

// Name and extension are split at the first dot and padded into columns of their own. The folder
// mark and the size share a field of 14, so the stamp after them lines up on both kinds of line.
Text listing_line(const Entry& e, const dos::host::Status& st) {
  const std::size_t dot = e.name.find('.');
  const Text base = e.name.substr(0, dot);
  const Text ext = dot == Text::npos ? Text() : e.name.substr(dot + 1);
  char buf[96];
  if (e.is_directory)
    std::snprintf(buf, sizeof buf, "%-8s %-3s %-14s %s", base.c_str(), ext.c_str(), "<DIR>", stamp(st).c_str());
  else
    std::snprintf(buf, sizeof buf, "%-8s %-3s %14s %s", base.c_str(), ext.c_str(),
                  grouped(static_cast<unsigned long long>(st.size)).c_str(), stamp(st).c_str());
  return buf;
}

// The pattern of DIR's argument: a folder means all of it; a name without an
// extension means any extension.
Text dir_pattern(const Shell& shell, std::string_view name) {
  if (name.empty()) return "*.*";
  Text n(name);
  // A bare "D:" has to be caught here, before the extension rule below would turn it into "D:.*".
  if (n.back() == '\\' || (drive_of(n) && n.size() == 2)) return n + "*.*";
  if (!has_wildcards(name_part(n))) {
    const Located l = shell.locate(n);
    if (l.is_directory)
      return l.dos + (l.dos.back() == '\\' ? "*.*" : "\\*.*");
  }
  // Looks at the last part only, so a dot in a folder's name does not count: A.B\FOO becomes
  // A.B\FOO.*, while "FOO." stays as typed.
  if (name_part(n).find('.') == std::string_view::npos) n += ".*";
  return n;
}

}  // namespace

Outcome run_dir(Shell& shell, std::string_view tail) {
  Text name;
  bool bare = false, wide = false;
  for (const Token& t : tokenize(tail)) {
    if (!t.is_switch) {
      if (!name.empty()) {
        shell.complain(Text(msg::kTooManyParameters) + " - " + t.text);
        return Outcome::kFailed;
      }
      name = t.text;
      continue;
    }
    const Text s = upper(t.text);
    if (s == "B") bare = true;
    else if (s == "W") wide = true;
    else if (s != "P") return bad_switch(shell, t.text);
  }
  Listing list;
  try {
    list = list_matching(shell, dir_pattern(shell, name), Kinds::kBoth);
  } catch (const dos::DosError& e) {
    return report(shell, e, msg::Context::kFile);
  }
  if (!bare) {
    shell.say("\n Volume in drive " + list.dos_directory.substr(0, 1) + " has no label");
    Text shown = list.dos_directory;
    // The root "C:\" is three characters long and keeps its backslash; "C:\GAMES\" is shown as
    // "C:\GAMES".
    if (shown.size() > 3) shown.pop_back();
    shell.say(" Directory of " + shown + "\n");
  }
  if (list.entries.empty()) {
    shell.complain(msg::kFileNotFound);
    return Outcome::kFailed;
  }
  unsigned long long bytes = 0;
  int files = 0;
  Text row;
  for (const Entry& e : list.entries) {
    dos::host::Status st;
    try {
      st = dos::host::status_of(e.host);
    } catch (const dos::DosError&) {
      continue;  // the drive went away meanwhile: nothing more to show of it
    }
    if (st.kind == dos::host::Kind::kMissing) continue;  // gone meanwhile
    if (!e.is_directory) {
      ++files;
      bytes += static_cast<unsigned long long>(st.size);
    }
    if (bare) {
      shell.say(e.name);
    } else if (wide) {
      char cell[20];
      std::snprintf(cell, sizeof cell, "%-16s", (e.is_directory ? "[" + e.name + "]" : e.name).c_str());
      row += cell;
      // Five cells of 16 fill a line of 80 columns; what is left of the last row is shown after
      // the loop.
      if (row.size() >= 80) {
        shell.say(row);
        row.clear();
      }
    } else {
      shell.say(listing_line(e, st));
    }
  }
  if (bare) return Outcome::kOk;
  if (!row.empty()) shell.say(row);
  const unsigned long long free_bytes = dos::host::free_bytes(list.host_directory);
  char line[96];
  std::snprintf(line, sizeof line, "%9d file(s) %14s bytes", files, grouped(bytes).c_str());
  shell.say(line);
  std::snprintf(line, sizeof line, "%24s %s bytes free", "", grouped(free_bytes).c_str());
  shell.say(line);
  return Outcome::kOk;
}

}  // namespace cmd
