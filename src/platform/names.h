// names.h: the DOS rules for names, in one place for both programs.
//
// Capitals are ASCII capitals (a..z to A..Z; every other byte stays, as DOS's
// own case folding leaves code page 437's letters to the country table).
// A valid 8.3 name is the only kind of host name the DOS side sees: at most 8
// characters, optionally a point and at most 3 more, no blank at the start or
// at the end of either part, none of the bytes 0..31 and none of
// " * + , / : ; < = > ? [ \ ] |.
#pragma once

#include <string_view>

namespace dos {

constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

// True for a valid DOS 8.3 file name (no path).
bool is_dos_name(std::string_view name);

}  // namespace dos
