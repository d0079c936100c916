#include "command/dir_order.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/host_dir.h"

namespace cmd {

namespace {

// The letters after /A or /O, each with whether a - came before it; nullopt
// when a letter is not one of `allowed` or a - stands alone.
std::optional<std::vector<std::pair<char, bool>>> parse_letters(std::string_view letters, std::string_view allowed) {
  if (!letters.empty() && letters.front() == ':') letters.remove_prefix(1);
  std::vector<std::pair<char, bool>> out;
  bool minus = false;
  for (char c : letters) {
    if (c == '-' && !minus) {
      minus = true;
      continue;
    }
    const char up = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (allowed.find(up) == std::string_view::npos) return std::nullopt;
    out.emplace_back(up, minus);
    minus = false;
  }
  if (minus) return std::nullopt;
  return out;
}

std::string_view name_field(std::string_view name) {
  if (name == "." || name == "..") return name;
  return name.substr(0, name.find('.'));
}

std::string_view extension_field(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (name == "." || name == ".." || dot == std::string_view::npos) return {};
  return name.substr(dot + 1);
}

// The time of last change as DOS keeps it: packed date and time, to two seconds.
std::uint32_t dos_stamp(const DirEntry& e) {
  std::uint16_t time = 0, date = 0;
  dos::host::pack_time(e.status.mtime.sec, time, date);
  return (static_cast<std::uint32_t>(date) << 16) | time;
}

template <typename T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// <0, 0 or >0 as `a` comes before, with or after `b` under one key.
int compare_by(const DirEntry& a, const DirEntry& b, char key) {
  switch (key) {
    case 'N': {
      const int by_name = three_way(name_field(a.name), name_field(b.name));
      return by_name != 0 ? by_name : three_way(extension_field(a.name), extension_field(b.name));
    }
    case 'E': return three_way(extension_field(a.name), extension_field(b.name));
    case 'S': return three_way(a.is_directory ? 0 : a.status.size, b.is_directory ? 0 : b.status.size);
    case 'D': return three_way(dos_stamp(a), dos_stamp(b));
    case 'G': return three_way(!a.is_directory, !b.is_directory);
  }
  return 0;
}

// One field of a name as DOS stores it: `width` characters filled with
// blanks; a * in a pattern fills the rest of the field with ?.
Text stored_field(std::string_view part, std::size_t width) {
  Text f;
  for (char c : part) {
    if (f.size() == width) break;
    if (c == '*') {
      f.append(width - f.size(), '?');
      break;
    }
    f.push_back(c);
  }
  f.append(width - f.size(), ' ');
  return f;
}

bool field_matches(const Text& pattern, const Text& name) {
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

}  // namespace

std::optional<std::vector<AttributeTest>> parse_attributes(std::string_view letters) {
  const auto parsed = parse_letters(letters, "DRHSA");
  if (!parsed) return std::nullopt;
  std::vector<AttributeTest> tests;
  for (const auto& [letter, minus] : *parsed) tests.push_back({letter, !minus});
  return tests;
}

std::optional<std::vector<SortKey>> parse_order(std::string_view letters) {
  const auto parsed = parse_letters(letters, "NSEDG");
  if (!parsed) return std::nullopt;
  if (parsed->empty()) return std::vector<SortKey>{{'G', false}, {'N', false}};
  std::vector<SortKey> keys;
  for (const auto& [letter, minus] : *parsed) keys.push_back({letter, minus});
  return keys;
}

bool has_attributes(const DirEntry& e, const std::vector<AttributeTest>& tests) {
  for (const AttributeTest& t : tests) {
    bool has = false;
    switch (t.letter) {
      case 'D': has = e.is_directory; break;
      case 'R': has = e.status.read_only; break;
      case 'A': has = !e.is_directory; break;
      default: has = false; break;  // no entry is hidden or a system file here
    }
    if (has != t.wanted) return false;
  }
  return true;
}

void sort_entries(std::vector<DirEntry>& entries, const std::vector<SortKey>& keys) {
  if (keys.empty()) return;
  std::stable_sort(entries.begin(), entries.end(), [&](const DirEntry& a, const DirEntry& b) {
    for (const SortKey& k : keys) {
      const int c = compare_by(a, b, k.letter);
      if (c != 0) return k.reverse ? c > 0 : c < 0;
    }
    return false;
  });
}

bool dot_entry_matches(std::string_view pattern, std::string_view dots) {
  const std::size_t dot = pattern.find('.');
  const std::string_view name = pattern.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : pattern.substr(dot + 1);
  return field_matches(stored_field(name, 8), stored_field(dots, 8)) && field_matches(stored_field(ext, 3), "   ");
}

}  // namespace cmd
