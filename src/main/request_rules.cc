#include "main/request_rules.h"

namespace korvane {

namespace {

constexpr std::string_view kNotInName = "\"*+,./:;<=>?[\\]|";
// Bytes the interpreter reads otherwise than the translation's columns do.
constexpr std::string_view kNotInLine = "\t,;=|<>%\"";
constexpr std::size_t kNone = std::string_view::npos;

bool name_byte(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code > 32 && code != 127 && kNotInName.find(c) == kNone;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_blank_or_tab(char c) { return c == ' ' || c == '\t'; }

bool same_word(std::string_view word, std::string_view capitals) {
  if (word.size() != capitals.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = is_letter(word[i]) && word[i] >= 'a' ? static_cast<char>(word[i] - 'a' + 'A') : word[i];
    if (c != capitals[i]) return false;
  }
  return true;
}

// The command word: the letters from column 1 on.
std::string_view command_word(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && is_letter(line[n])) ++n;
  return line.substr(0, n);
}

// A remark: the interpreter reads nothing after its word.
bool is_remark(std::string_view line, std::string_view word) {
  return same_word(word, "REM") && (line.size() == 3 || is_blank_or_tab(line[3]));
}

// None of the bytes the interpreter splits or runs otherwise; a tab right
// after a four-letter word is read as the blank of column 5.
bool plain_bytes(std::string_view line, std::string_view word) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\t' && i == 4 && word.size() == 4) continue;
    if (kNotInLine.find(line[i]) != kNone) return false;
  }
  return true;
}

// Blank-separated words after a moved path: switches only.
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

// COPY joins the files named around a + and, when no name follows the last
// + of its source, takes the destination for one more part and writes the
// join into its first source (COPY D:\A+ X:\B appends C:\B to D:\A).
bool joins_into_source(std::string_view source) {
  const std::size_t plus = source.rfind('+');
  return plus != kNone && (plus + 1 == source.size() || source[plus + 1] == '/');
}

// COPY D:\FILES\A.ZIP X:\DL\A.ZIP: the word in columns 1 to 4, the source from
// column 6, the destination after the next blank.
bool four_letter_line(std::string_view line, std::string_view word) {
  const std::size_t blank = line.find(' ', 5);  // the translation's blank, 0-based
  if (blank == kNone) return !same_word(word, "COPY") && !same_word(word, "MOVE");
  const std::string_view source = line.substr(5, blank - 5);
  if (source.empty() || source.front() == '/') return false;
  if (same_word(word, "COPY") && joins_into_source(source)) return false;
  const std::size_t end = line.find(' ', blank + 1);
  const std::string_view destination = line.substr(blank + 1, end == kNone ? end : end - blank - 1);
  if (destination.size() < 2) return false;
  return end == kNone || only_switches(line.substr(end));
}

// MKDIR X:\DL\NEW: the blank after the word is the translation's, so `rest`,
// what follows it, begins with the path moved. RENAME's new name stays in
// that path's folder as long as it names no folder or drive of its own.
bool long_word_line(std::string_view word, std::string_view rest) {
  const std::size_t end = rest.find(' ');
  if (rest.substr(0, end).size() < 2) return false;
  if (end == kNone) return true;
  std::string_view after = rest.substr(end);
  if (same_word(word, "RENAME")) {
    const std::size_t from = after.find_first_not_of(' ');
    if (from == kNone) return true;
    const std::size_t to = after.find(' ', from);
    if (after.substr(from, to == kNone ? to : to - from).find_first_of("\\:") != kNone) return false;
    after = to == kNone ? std::string_view() : after.substr(to);
  }
  return only_switches(after);
}

}  // namespace

bool is_request_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == kNone || dot == 0 || dot > 8) return false;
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
  const std::string_view word = command_word(line);
  if (word.empty()) return false;
  if (is_remark(line, word)) return true;
  if (!plain_bytes(line, word)) return false;
  if (word.size() == line.size()) return true;
  if (!is_blank_or_tab(line[word.size()])) return false;  // a tab here follows a four-letter word
  if (same_word(word, "ECHO")) return true;
  if (word.size() == 4) return four_letter_line(line, word);
  return word.size() > 4 && long_word_line(word, line.substr(word.size() + 1));
}

}  // namespace korvane
