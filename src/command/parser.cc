#include "command/parser.h"

#include "command/builtins.h"
#include "platform/names.h"

#include <array>
#include <cctype>

namespace cmd {

namespace {

constexpr char upper_char(char c) { return dos::ascii_upper(c); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool ends_command_word(char c) {
  return is_delimiter(c) || c == '/' || c == '+' || c == '"' || c == '<' || c == '>' || c == '|';
}

// Copies a quoted run starting at line[i] (a quotation mark) into out and
// returns the index after its closing mark (or the end of the line).
std::size_t copy_quoted(std::string_view line, std::size_t i, Text& out) {
  out += line[i++];
  while (i < line.size() && line[i] != '"') out += line[i++];
  if (i < line.size()) out += line[i++];
  return i;
}

bool ends_redirect_target(char c) { return is_delimiter(c) || c == '<' || c == '>' || c == '|'; }

// One field of apply_name_pattern: ? and * take from the source's field.
Text apply_field(std::string_view pattern, std::string_view source) {
  Text out;
  std::size_t i = 0;
  for (char c : pattern) {
    if (c == '*') {
      if (i < source.size()) out += source.substr(i);
      return out;
    }
    if (c == '?') {
      if (i < source.size()) out += source[i];
    } else {
      out += c;
    }
    ++i;
  }
  return out;
}

}  // namespace

bool is_delimiter(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '='; }

Text upper(std::string_view s) {
  Text r(s);
  for (char& c : r) c = upper_char(c);
  return r;
}

bool same_text(std::string_view a, std::string_view b) { return dos::same_ignoring_case(a, b); }

Text expand_variables(std::string_view line, const std::function<std::optional<Text>(std::string_view)>& lookup,
                      const std::vector<Text>& args) {
  Text out;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < line.size() && line[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    if (i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1]))) {
      const auto n = static_cast<std::size_t>(line[i + 1] - '0');
      if (n < args.size()) out += args[n];
      i += 2;
      continue;
    }
    const std::size_t close = line.find('%', i + 1);
    if (close == std::string_view::npos) {
      ++i;  // a lone % is dropped
      continue;
    }
    const std::string_view name = line.substr(i + 1, close - i - 1);
    if (auto value = lookup(upper(name))) out += *value;
    i = close + 1;
  }
  return out;
}

std::vector<Text> split_pipes(std::string_view line) {
  std::vector<Text> parts(1);
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '"') {
      i = copy_quoted(line, i, parts.back());
      continue;
    }
    if (line[i] == '|') {
      parts.emplace_back();
      ++i;
      continue;
    }
    parts.back() += line[i++];
  }
  return parts;
}

Redirections split_redirections(std::string_view segment) {
  Redirections r;
  std::size_t i = 0;
  while (i < segment.size()) {
    const char c = segment[i];
    if (c == '"') {
      i = copy_quoted(segment, i, r.command);
      continue;
    }
    if (c != '<' && c != '>') {
      r.command += c;
      ++i;
      continue;
    }
    bool append = false;
    ++i;
    if (c == '>' && i < segment.size() && segment[i] == '>') {
      append = true;
      ++i;
    }
    while (i < segment.size() && is_blank(segment[i])) ++i;
    Text target;
    while (i < segment.size() && !ends_redirect_target(segment[i])) {
      if (segment[i] == '"') {
        i = copy_quoted(segment, i, target);
        continue;
      }
      target += segment[i++];
    }
    if (target.empty()) r.missing_target = true;
    if (c == '<') {
      r.input = target;
    } else {
      r.output = target;
      r.append = append;
    }
  }
  return r;
}

CommandWord split_command(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (is_delimiter(line[i]) || line[i] == '@')) ++i;
  const std::size_t start = i;
  if (i < line.size()) ++i;  // the first character always belongs to the word
  while (i < line.size() && !ends_command_word(line[i])) ++i;
  CommandWord cw{Text(line.substr(start, i - start)), Text(line.substr(i))};
  const Text word = upper(cw.word);
  if (find_builtin(word) != nullptr) return cw;
  const std::string_view name = builtin_glued_in(word);
  if (name.empty()) return cw;
  cw.tail = cw.word.substr(name.size()) + cw.tail;
  cw.word.resize(name.size());
  return cw;
}

std::vector<Token> tokenize(std::string_view tail, bool plus_splits) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  const auto ends_name = [plus_splits](char c) { return is_delimiter(c) || c == '/' || (plus_splits && c == '+'); };
  while (i < tail.size()) {
    const char c = tail[i];
    if (is_delimiter(c)) {
      ++i;
      continue;
    }
    if (plus_splits && c == '+') {
      tokens.push_back({"+", false, true});
      ++i;
      continue;
    }
    Token t;
    if (c == '/') {
      t.is_switch = true;
      ++i;
    }
    while (i < tail.size() && !ends_name(tail[i])) {
      if (tail[i] == '"') {
        i = copy_quoted(tail, i, t.text);
        continue;
      }
      t.text += tail[i++];
    }
    tokens.push_back(std::move(t));
  }
  return tokens;
}

std::string_view name_part(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  if (slash != std::string_view::npos) return path.substr(slash + 1);
  if (drive_of(path)) return path.substr(2);
  return path;
}

std::string_view directory_part(std::string_view path) {
  return path.substr(0, path.size() - name_part(path).size());
}

bool has_wildcards(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

Text apply_name_pattern(std::string_view pattern, std::string_view source_name) {
  const std::size_t pdot = pattern.rfind('.');
  const std::size_t sdot = source_name.rfind('.');
  const std::string_view pbase = pdot == std::string_view::npos ? pattern : pattern.substr(0, pdot);
  const std::string_view pext = pdot == std::string_view::npos ? std::string_view() : pattern.substr(pdot + 1);
  const std::string_view sbase = sdot == std::string_view::npos ? source_name : source_name.substr(0, sdot);
  const std::string_view sext = sdot == std::string_view::npos ? std::string_view() : source_name.substr(sdot + 1);
  Text out = apply_field(pbase, sbase);
  const Text ext = apply_field(pext, sext);
  if (!ext.empty()) out += "." + ext;
  return out;
}

std::optional<Text> device_name(std::string_view path) {
  std::string_view name = name_part(path);
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  const std::size_t dot = name.find('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  const Text n = upper(name);
  static constexpr std::array<std::string_view, 12> kDevices = {"NUL",  "CON",  "PRN",  "AUX",  "COM1", "COM2",
                                                                "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  for (std::string_view d : kDevices) {
    if (n == d) return n;
  }
  return std::nullopt;
}

std::optional<char> drive_of(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
    return upper_char(path[0]);
  return std::nullopt;
}

}  // namespace cmd
