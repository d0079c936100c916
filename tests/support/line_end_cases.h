// line_end_cases.h: the bytes of a file and the lines every line reader of
// both programs gives for them (request files and KORVANE.CFG through
// platform/files.h, batch files through korvane-cmd): CR LF, CR alone and
// LF alone each end a line, zero bytes are dropped, Ctrl-Z ends the data.
#pragma once

#include <string>
#include <vector>

namespace korvane_test {

struct LineEndCase {
  std::string bytes;
  std::vector<std::string> lines;
};

inline std::vector<LineEndCase> line_end_cases() {
  const std::string long_line(511, 'x');
  return {
      {"A\r\nB", {"A", "B"}},
      {"A\nB\nC", {"A", "B", "C"}},
      {"A\rB", {"A", "B"}},
      {"A\n\rB\r", {"A", "", "B"}},
      {"A\r\r\nB", {"A", "", "B"}},
      {"A\n\r\nB\r\nC", {"A", "", "B", "C"}},
      {"A\n\nB\n", {"A", "", "B"}},
      {"A\r\n\r\n", {"A", ""}},
      {"\r\n", {""}},
      {"\n", {""}},
      {"", {}},
      {"A\x1a" "B", {"A"}},
      {"\x1a\r\nA", {}},
      {"A\r\n\x1a\r\nB", {"A"}},
      {"A\r\x1a\nB", {"A"}},
      {std::string("A\0B\r\n", 5), {"AB"}},
      {std::string("A\r\0\nB", 5), {"A", "", "B"}},
      {"  A  \r\n", {"  A  "}},
      {"A\tB\x0b" "C\x0c" "D\n", {"A\tB\x0b" "C\x0c" "D"}},
      {long_line + "\r\nY", {long_line, "Y"}},  // CR and LF on both sides of a 512-byte read
      {long_line + "\nY", {long_line, "Y"}},
      {long_line + "Z\r\nY", {long_line + "Z", "Y"}},
  };
}

}  // namespace korvane_test
