#include "command/prompt.h"

#include <cstdio>

namespace cmd {

namespace {

// "Tue 01-05-1999": the day of the week and the date as DOS writes them.
Text date_text(const dos::ClockTime& t) {
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // 1 Jan 1970: a Thursday
  const long long days = dos::days_from_civil(t.year, t.month, t.day);
  const long long weekday = ((days % 7) + 7) % 7;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %02d-%02d-%04d", kDays[weekday], t.month, t.day, t.year);
  return buf;
}

// "13:05:09.25", the hour without a leading zero, as DOS's clock shows it.
Text time_text(const dos::ClockTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%2d:%02d:%02d.%02d", t.hour, t.minute, t.second, t.hundredths);
  return buf;
}

// What `$code` shows; empty for a code DOS does not know.
Text code_text(char code, const PromptFacts& f) {
  switch (code) {
    case 'P': return Text(1, f.drive).append(":").append(f.directory);
    case 'N': return Text(1, f.drive);
    case 'G': return ">";
    case 'L': return "<";
    case 'B': return "|";
    case 'Q': return "=";
    case '$': return "$";
    case 'T': return time_text(f.now);
    case 'D': return date_text(f.now);
    case 'V': return f.version;
    case 'H': return "\b \b";
    case 'E': return "\x1b";
    case '_': return "\n";
  }
  return {};
}

}  // namespace

Text expand_prompt(std::string_view prompt, const PromptFacts& facts) {
  Text out;
  for (std::size_t i = 0; i < prompt.size(); ++i) {
    if (prompt[i] != '$') {
      out += prompt[i];
      continue;
    }
    if (++i == prompt.size()) break;
    const char c = prompt[i];
    out += code_text(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c, facts);
  }
  return out;
}

}  // namespace cmd
