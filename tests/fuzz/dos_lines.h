// dos_lines.h: the fuzz targets' own reading of a DOS text file, written from
// the line rules alone, to hold the program's reading against: the data ends
// at the first Ctrl-Z; CR LF, CR alone and LF alone each end a line; zero
// bytes are dropped. A line longer than a text can be is a line
// that cannot be read (`too_long`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane_fuzz {

struct ModelLine {
  std::string text;
  bool too_long = false;
};

inline std::vector<ModelLine> dos_lines(std::string_view file) {
  constexpr std::size_t kMaxText = 32767;
  const std::size_t z = file.find('\x1a');
  if (z != std::string_view::npos) file = file.substr(0, z);
  std::vector<ModelLine> lines;
  std::size_t i = 0;
  while (i < file.size()) {
    ModelLine line;
    std::size_t kept = 0;
    auto keep = [&](char c) {
      if (kept++ < kMaxText) line.text.push_back(c);
    };
    while (i < file.size()) {
      const char c = file[i++];
      if (c == '\r' || c == '\n') {
        if (c == '\r' && i < file.size() && file[i] == '\n') ++i;
        break;
      }
      if (c == '\0') continue;
      keep(c);
    }
    line.too_long = kept > kMaxText;
    lines.push_back(std::move(line));
  }
  return lines;
}

inline std::string capitals(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

inline std::string trim_blanks(std::string_view s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(' ') - a + 1));
}

}  // namespace korvane_fuzz
