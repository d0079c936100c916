// DIR: the files and folders of a directory as DOS lists them: in a
// subfolder "." and ".." first, folders counted among the files; the switches
// /B /W /L /P, /A and /O (dir_order.h), DIRCMD's before the command line's.
#include <cstdio>
#include <optional>
#include <vector>

#include "command/dir_order.h"
#include "command/environment.h"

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

Text listing_line(const Text& name, bool is_directory, const dos::host::Status& st) {
  const bool dots = name == "." || name == "..";
  const std::size_t dot = dots ? Text::npos : name.find('.');
  const Text base = name.substr(0, dot);
  const Text ext = dot == Text::npos ? Text() : name.substr(dot + 1);
  char buf[96];
  if (is_directory)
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

// What DIR was asked: its name and switches, DIRCMD's first.
struct DirRequest {
  Text name;
  bool bare = false, wide = false, lower = false;
  std::optional<std::vector<AttributeTest>> attributes;  // nullopt: no /A
  std::vector<SortKey> order;                            // empty: the directory's order
};

// Takes one token into the request; false after its message. A switch
// with - before its letter undoes the same switch given earlier (DIRCMD's).
bool take_token(const Shell& shell, const Token& t, DirRequest& r) {
  if (!t.is_switch) {
    if (!r.name.empty()) {
      shell.complain(Text(msg::kTooManyParameters) + " - " + t.text);
      return false;
    }
    r.name = t.text;
    return true;
  }
  const Text s = upper(t.text);
  const bool undo = s.size() > 1 && s[0] == '-';
  const char letter = s.empty() ? 0 : s[undo ? 1 : 0];
  const std::string_view rest = std::string_view(s).substr(undo ? 2 : 1);
  if (letter == 'A' || letter == 'O') {
    if (undo && rest.empty()) {
      if (letter == 'A') r.attributes.reset();
      else r.order.clear();
      return true;
    }
    if (!undo) {
      if (letter == 'A' && (r.attributes = parse_attributes(rest))) return true;
      if (letter == 'O') {
        std::optional<std::vector<SortKey>> keys = parse_order(rest);
        if (keys) r.order = std::move(*keys);
        if (keys) return true;
      }
      shell.complain(Text(msg::kInvalidParameter) + " - /" + Text(t.text));
      return false;
    }
  }
  if (rest.empty() && (letter == 'B' || letter == 'W' || letter == 'L' || letter == 'P')) {
    if (letter == 'B') r.bare = !undo;
    else if (letter == 'W') r.wide = !undo;
    else if (letter == 'L') r.lower = !undo;
    return true;  // /P: nothing to pause for without a screen to fill
  }
  bad_switch(shell, t.text);
  return false;
}

// DIRCMD's switches (and name), then the command line's; nullopt after a message.
std::optional<DirRequest> parse_request(const Shell& shell, std::string_view tail) {
  DirRequest r;
  if (const std::optional<Text> preset = dos_environment().value("DIRCMD")) {
    for (const Token& t : tokenize(*preset)) {
      if (take_token(shell, t, r)) continue;
      shell.complain("(Error occurred in environment variable)");
      return std::nullopt;
    }
  }
  for (const Token& t : tokenize(tail))
    if (!take_token(shell, t, r)) return std::nullopt;
  return r;
}

Text lower(std::string_view s) {
  Text out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The entries to show: in a subfolder first "." and ".." (unless bare, or the
// pattern does not take them in), then the listing, with their statuses,
// filtered by /A and sorted by /O.
std::vector<DirEntry> entries_to_show(const Listing& list, std::string_view pattern, const DirRequest& r) {
  std::vector<DirEntry> out;
  const bool subfolder = list.dos_directory.size() > 3;
  if (subfolder && !r.bare) {
    const dos::host::Status here = status_at(list.host_directory);
    for (const char* dots : {".", ".."})
      if (dot_entry_matches(pattern, dots)) out.push_back({dots, true, here});
  }
  for (const Entry& e : list.entries) {
    const dos::host::Status st = status_at(e.host);
    if (st.kind == dos::host::Kind::kMissing) continue;  // gone meanwhile (or the drive went away)
    out.push_back({e.name, e.is_directory, st});
  }
  if (r.attributes) std::erase_if(out, [&](const DirEntry& e) { return !has_attributes(e, *r.attributes); });
  sort_entries(out, r.order);
  return out;
}

// The heading and the listing lines, wide or long, and the count of entries
// and bytes.
void show_listing(const Shell& shell, const Listing& list, const std::vector<DirEntry>& entries, const DirRequest& r) {
  unsigned long long bytes = 0;
  Text row;
  for (const DirEntry& e : entries) {
    if (!e.is_directory) bytes += static_cast<unsigned long long>(e.status.size);
    const Text name = r.lower ? lower(e.name) : e.name;
    if (r.bare) {
      shell.say(name);
    } else if (r.wide) {
      char cell[20];
      std::snprintf(cell, sizeof cell, "%-16s", (e.is_directory ? "[" + name + "]" : name).c_str());
      row += cell;
      if (row.size() >= 80) {
        shell.say(row);
        row.clear();
      }
    } else {
      shell.say(listing_line(name, e.is_directory, e.status));
    }
  }
  if (r.bare) return;
  if (!row.empty()) shell.say(row);
  const unsigned long long free_bytes = dos::host::free_bytes(list.host_directory);
  char line[96];
  // Folders count as files, "." and ".." among them, as DOS counts them.
  std::snprintf(line, sizeof line, "%9zu file(s) %14s bytes", entries.size(), grouped(bytes).c_str());
  shell.say(line);
  std::snprintf(line, sizeof line, "%24s %s bytes free", "", grouped(free_bytes).c_str());
  shell.say(line);
}

}  // namespace

Outcome run_dir(Shell& shell, std::string_view tail) {
  const std::optional<DirRequest> r = parse_request(shell, tail);
  if (!r) return Outcome::kFailed;
  Listing list;
  Text pattern;
  try {
    pattern = dir_pattern(shell, r->name);
    list = list_matching(shell, pattern, Kinds::kBoth);
  } catch (const dos::DosError& e) {
    return report(shell, e, msg::Context::kFile);
  }
  if (!r->bare) {
    shell.say("\n Volume in drive " + list.dos_directory.substr(0, 1) + " has no label");
    Text shown = list.dos_directory;
    if (shown.size() > 3) shown.pop_back();
    shell.say(" Directory of " + shown + "\n");
  }
  const std::vector<DirEntry> entries = entries_to_show(list, name_part(pattern), *r);
  if (entries.empty()) {
    shell.complain(msg::kFileNotFound);
    return Outcome::kFailed;
  }
  show_listing(shell, list, entries, *r);
  return Outcome::kOk;
}

}  // namespace cmd
