/*
 * Keeps the variables as an ordered list of name and value pairs, searched from the front. The
 * start table is filled through the same set() that later changes use, so capitals and the size
 * limit hold for both. dos_environment() hands out one table for the whole process, so a change
 * made through it shows in later lookups.
 */
#include "command/environment.h"

#include <cstdlib>
#include <functional>

#include "command/parser.h"

namespace cmd {

namespace {

// The letter and colon are enough: C:GAMES passes, /usr/bin does not.
bool names_dos_path(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// Every ;-separated entry of a PATH value names a DOS path.
bool dos_path_list(std::string_view s) {
  while (!s.empty()) {
    const std::size_t semi = s.find(';');
    const std::string_view entry = s.substr(0, semi);
    // Empty entries are let through, as in C:\DOS;;D:\BIN.
    if (!entry.empty() && !names_dos_path(entry)) return false;
    if (semi == std::string_view::npos) break;
    s.remove_prefix(semi + 1);
  }
  return true;
}

std::size_t size_of(const std::vector<std::pair<Text, Text>>& vars) {
  std::size_t n = 0;
  for (const auto& [name, value] : vars) n += name.size() + 1 + value.size() + 1;
  return n;
}

}  // namespace

DosEnvironment DosEnvironment::from_host(const std::function<const char*(const char*)>& host_value) {
  DosEnvironment env;
  const char* comspec = host_value("COMSPEC");
  env.set("COMSPEC", comspec && names_dos_path(comspec) ? comspec : "C:\\COMMAND.COM");
  const char* path = host_value("PATH");
  if (path && *path && dos_path_list(path)) env.set("PATH", path);
  const char* prompt = host_value("PROMPT");
  env.set("PROMPT", prompt && *prompt ? prompt : "$P$G");
  return env;
}

std::optional<Text> DosEnvironment::value(std::string_view name) const {
  for (const auto& [n, v] : vars_)
    if (same_text(n, name)) return v;
  return std::nullopt;
}

bool DosEnvironment::set(std::string_view name, std::string_view value) {
  const Text key = upper(name);
  // Changes go to a copy, so a refusal for size leaves vars_ untouched.
  std::vector<std::pair<Text, Text>> next = vars_;
  auto at = next.begin();
  for (; at != next.end() && at->first != key; ++at) {
  }
  if (value.empty()) {
    // Removing a name that is not there still succeeds.
    if (at != next.end()) next.erase(at);
  } else if (at != next.end()) {
    at->second = Text(value);
  } else {
    next.emplace_back(key, Text(value));
  }
  if (size_of(next) > kEnvironmentSize) return false;
  vars_ = std::move(next);
  return true;
}

std::vector<Text> DosEnvironment::listing() const {
  std::vector<Text> out;
  for (const auto& [name, value] : vars_) out.push_back(name + "=" + value);
  return out;
}

DosEnvironment& dos_environment() {
  static DosEnvironment env = DosEnvironment::from_host([](const char* name) { return std::getenv(name); });
  return env;
}

}  // namespace cmd
