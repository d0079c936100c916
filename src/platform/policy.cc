#include "platform/policy.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/error.h"
#include "platform/names.h"
#include "platform/search.h"

namespace dos {

namespace {

struct Protected {
  host::Place folder;             // where the names lie
  std::optional<host::FileId> id;  // its identity, once it could be found
  std::string pattern;            // NAME.EXT, wildcards allowed
};

// The rules are read from the environment at start and looked up on the
// drives only when a change needs them: a run that changes nothing opens no
// drive for them, and one that changes only its writable drive opens no
// other drive.
struct Policy {
  bool limited = false;               // KORVANE_WRITABLE was given
  std::array<bool, 26> writable{};    // by drive, when limited
  std::array<bool, 26> compared{};    // its root compared with the writable ones
  std::optional<std::vector<host::FileId>> writable_roots;
  std::vector<Text> patterns;         // KORVANE_PROTECT, made full, until looked up
  bool looked_up = false;
  std::vector<Protected> protect;
};

Policy& policy() {
  static Policy p;
  return p;
}

// Worker threads of a copy make files side by side, each judged here.
std::mutex& policy_lock() {
  static std::mutex m;
  return m;
}

char g_refused = '?';

std::optional<host::FileId> root_id(int drive) {
  if (!host::drive_ready(drive)) return std::nullopt;
  const host::Status s = host::status_of(host::Place{drive, {}});
  if (s.kind != host::Kind::kFolder) return std::nullopt;
  return s.id;
}

void load_writable(std::string_view letters) {
  Policy& p = policy();
  p.limited = true;
  for (char c : letters) {
    const char l = ascii_upper(c);
    if (l >= 'A' && l <= 'Z') p.writable[static_cast<std::size_t>(l - 'A')] = true;
  }
}

// A letter mapped onto the same host folder as a writable one is the same
// disk, and writable too.
void compare_with_writable(Policy& p, int drive) {
  if (p.writable[static_cast<std::size_t>(drive)] || p.compared[static_cast<std::size_t>(drive)]) return;
  p.compared[static_cast<std::size_t>(drive)] = true;
  if (!p.writable_roots) {
    p.writable_roots.emplace();
    for (int d = 0; d < 26; ++d)
      if (p.writable[static_cast<std::size_t>(d)])
        if (auto id = root_id(d)) p.writable_roots->push_back(*id);
  }
  if (!drives().exists(static_cast<char>('A' + drive))) return;
  const std::optional<host::FileId> id = root_id(drive);
  for (const host::FileId& r : *p.writable_roots)
    if (id && *id == r) p.writable[static_cast<std::size_t>(drive)] = true;
}

// The patterns made full now, against the drives and directories of the start.
void load_protected(std::string_view list) {
  while (!list.empty()) {
    const std::size_t semi = list.find(';');
    const std::string_view one = list.substr(0, semi);
    list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
    if (one.empty()) continue;
    try {
      policy().patterns.push_back(drives().full_pattern(one));
    } catch (const DosError&) {
      // A pattern that names no folder of a drive protects nothing.
    }
  }
}

// The folders of the patterns, found once, before the first change is judged.
void look_up_protected(Policy& p) {
  if (p.looked_up) return;
  p.looked_up = true;
  for (const Text& full : p.patterns) {
    try {
      const std::size_t slash = full.rfind('\\');
      const Text dir = slash == 2 ? full.substr(0, 3) : full.substr(0, slash);
      const HostPath where = drives().resolve(dir);
      Protected rule{where.place, std::nullopt, full.substr(slash + 1)};
      if (where.exists && where.is_directory) rule.id = host::status_of(where.place).id;
      p.protect.push_back(std::move(rule));
    } catch (const DosError&) {
      // A pattern that names no folder of a drive protects nothing.
    }
  }
}

}  // namespace

void load_write_policy() {
  clear_write_policy();
  std::lock_guard<std::mutex> hold(policy_lock());
  if (const char* w = std::getenv("KORVANE_WRITABLE")) load_writable(w);
  if (const char* p = std::getenv("KORVANE_PROTECT")) load_protected(p);
}

void clear_write_policy() {
  std::lock_guard<std::mutex> hold(policy_lock());
  policy() = Policy{};
}

char write_protected_drive() { return g_refused; }

void host::check_change(int drive, const FileId& folder, std::string_view name) {
  std::lock_guard<std::mutex> hold(policy_lock());
  Policy& p = policy();
  if (p.limited && drive >= 0 && drive < 26) compare_with_writable(p, drive);
  if (p.limited && (drive < 0 || drive >= 26 || !p.writable[static_cast<std::size_t>(drive)])) {
    g_refused = static_cast<char>('A' + drive);
    raise(err::kWriteProtected);
  }
  look_up_protected(p);
  for (Protected& rule : p.protect) {
    // A folder missing at start is found when it is there at last.
    if (!rule.id) {
      const Status s = status_of(rule.folder);
      if (s.kind == Kind::kFolder) rule.id = s.id;
    }
    if (rule.id && *rule.id == folder && is_dos_name(name) && dos_name_matches(rule.pattern, name))
      raise(err::kPermissionDenied);
  }
}

}  // namespace dos
