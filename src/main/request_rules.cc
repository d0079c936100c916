#include "main/request_rules.h"

namespace korvane {

namespace {

constexpr std::string_view kNotInName = "\"*+,./:;<=>?[\\]|";
// Bytes the interpreter reads otherwise than the translation's columns do.
constexpr std::string_view kNotInLine = "\t,;=|<>%\"";

bool name_byte(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code > 32 && code != 127 && kNotInName.find(c) == std::string_view::npos;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool same_word(std::string_view word, std::string_view capitals) {
  if (word.size() != capitals.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = is_letter(word[i]) && word[i] >= 'a' ? static_cast<char>(word[i] - 'a' + 'A') : word[i];
    if (c != capitals[i]) return false;
  }
  return true;
}

// Blank-separated words after a destination: switches only.
bool only_switches(std::string_view rest) {
  std::size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] == ' ') {
      ++i;
      continue;
    }
    if (rest[i] != '/') return false;
    while (i < rest.size() && rest[i] != ' ') ++i;
  }
  return true;
}

}  // namespace

bool is_request_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot > 8) return false;
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 3) return false;
  for (char c : base)
    if (!name_byte(c)) return false;
  for (char c : ext)
    if (!name_byte(c)) return false;
  return true;
}

bool carried_out_as_written(std::string_view line) {
  if (line.empty() || line.front() == ':') return true;
  if (line.find_first_of(kNotInLine) != std::string_view::npos) return false;
  if (line.size() < 5 || line[4] != ' ') return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (!is_letter(line[i])) return false;
  const std::string_view word = line.substr(0, 4);
  const std::size_t blank = line.find(' ', 5);  // the translation's blank, 0-based
  if (blank == std::string_view::npos) return !same_word(word, "COPY") && !same_word(word, "MOVE");
  const std::string_view source = line.substr(5, blank - 5);
  if (source.empty() || source.front() == '/') return false;
  const std::size_t end = line.find(' ', blank + 1);
  const std::string_view destination = line.substr(blank + 1, end == std::string_view::npos ? end : end - blank - 1);
  if (destination.size() < 2) return false;
  return end == std::string_view::npos || only_switches(line.substr(end));
}

}  // namespace korvane
