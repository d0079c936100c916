#include "platform/policy.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/drives.h"
#include "platform/error.h"
#include "platform/names.h"
#include "platform/search.h"

namespace dos {

namespace {

struct Protected {
  host::Place folder;              // where the names lie
  std::optional<host::FileId> id;  // its identity, once it could be found
  std::string pattern;             // NAME.EXT, wildcards allowed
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
  // The roots of the drives that may not be changed, with their drives.
  std::optional<std::vector<std::pair<host::FileId, int>>> fixed_roots;
  std::array<std::optional<host::FileId>, 26> root_ids{};
  std::vector<Text> patterns;         // KORVANE_PROTECT, made full, until looked up
  bool looked_up = false;
  std::vector<Protected> protect;
  // The folders of the patterns and every folder above them up to the root.
  std::vector<host::FileId> own_folders;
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

// The root's identity, asked once: the roots of a run do not change.
std::optional<host::FileId> cached_root_id(Policy& p, int drive) {
  std::optional<host::FileId>& id = p.root_ids[static_cast<std::size_t>(drive)];
  if (!id) id = root_id(drive);
  return id;
}

bool contains(const std::vector<host::FileId>& ids, const host::FileId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool has_wildcard(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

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
        if (auto id = cached_root_id(p, d)) p.writable_roots->push_back(*id);
  }
  if (!drives().exists(static_cast<char>('A' + drive))) return;
  const std::optional<host::FileId> id = cached_root_id(p, drive);
  if (id && contains(*p.writable_roots, *id)) p.writable[static_cast<std::size_t>(drive)] = true;
}

// The roots of every drive the run may not change, found once.
const std::vector<std::pair<host::FileId, int>>& fixed_roots(Policy& p) {
  if (p.fixed_roots) return *p.fixed_roots;
  p.fixed_roots.emplace();
  for (int d = 0; d < 26; ++d) {
    if (!drives().exists(static_cast<char>('A' + d))) continue;
    compare_with_writable(p, d);
    if (p.writable[static_cast<std::size_t>(d)]) continue;
    if (auto id = cached_root_id(p, d)) p.fixed_roots->emplace_back(*id, d);
  }
  return *p.fixed_roots;
}

[[noreturn]] void refuse_drive(int drive) {
  g_refused = drive >= 0 && drive < 26 ? static_cast<char>('A' + drive) : '?';
  raise(err::kWriteProtected);
}

// A folder that is the root of a drive the run may not change stays as that
// drive is under every letter that reaches it: nothing is made, changed,
// renamed or removed in it or below it, nor is it renamed or removed itself.
void refuse_in_fixed_drive(Policy& p, const host::ChangeAt& c) {
  const std::vector<std::pair<host::FileId, int>>& fixed = fixed_roots(p);
  if (fixed.empty()) return;
  const auto check = [&](const host::FileId& id) {
    for (const auto& [root, drive] : fixed)
      if (root == id) refuse_drive(drive);
  };
  check(c.folder);
  if (c.entry == host::Kind::kFolder) check(c.entry_id);
  const std::optional<host::FileId> own_root = cached_root_id(p, c.drive);
  if (own_root && c.folder == *own_root) return;
  if (!c.above) return;
  c.above([&](const host::FileId& id) {
    if (own_root && id == *own_root) return false;
    check(id);
    return true;
  });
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

// The folders looked at in one judgement of a change: the rules lie in few
// folders (the request folder and its drive's root), each asked for once.
using FolderStatuses = std::vector<std::pair<host::Place, host::Status>>;

host::Status folder_status(FolderStatuses& seen, const host::Place& folder) {
  for (const auto& [place, status] : seen)
    if (place == folder) return status;
  const host::Status s = host::status_of(folder);
  seen.emplace_back(folder, s);
  return s;
}

// The folder `folder` and every folder above it up to its drive's root, as
// they are now, are korvane's.
void add_own_folders(Policy& p, FolderStatuses& seen, host::Place folder) {
  for (;;) {
    const host::Status s = folder_status(seen, folder);
    if (s.kind == host::Kind::kFolder && !contains(p.own_folders, s.id)) p.own_folders.push_back(s.id);
    if (folder.is_root()) return;
    folder = folder.parent();
  }
}

// A rule's folder, and the folders above it, found when it is there: a
// folder missing at the first change is looked for again at the next.
void find_rule(Policy& p, FolderStatuses& seen, Protected& rule) {
  if (rule.id) return;
  const host::Status s = folder_status(seen, rule.folder);
  if (s.kind != host::Kind::kFolder) return;
  rule.id = s.id;
  add_own_folders(p, seen, rule.folder);
}

// The folders of the patterns, found once, before the first change is judged.
void look_up_protected(Policy& p) {
  if (p.looked_up) return;
  p.looked_up = true;
  // Most patterns share a folder: each folder is resolved once.
  std::vector<std::pair<Text, host::Place>> resolved;
  const auto place_of = [&](const Text& dir) {
    for (const auto& [name, place] : resolved)
      if (name == dir) return place;
    resolved.emplace_back(dir, drives().resolve(dir).place);
    return resolved.back().second;
  };
  for (const Text& full : p.patterns) {
    try {
      const std::size_t slash = full.rfind('\\');
      const Text dir = slash == 2 ? full.substr(0, 3) : full.substr(0, slash);
      p.protect.push_back(Protected{place_of(dir), std::nullopt, full.substr(slash + 1)});
    } catch (const DosError&) {
      // A pattern that names no folder of a drive protects nothing.
    }
  }
}

// True when a file the rule matches in its folder, as it is now, is the
// file `id`.
bool matched_file_is(const Protected& rule, const host::FileId& id) {
  if (!has_wildcard(rule.pattern)) {
    const std::optional<host::Found> f = host::find_name(rule.folder, rule.pattern);
    return f && f->status.kind == host::Kind::kFile && f->status.id == id;
  }
  std::optional<host::Folder> folder = host::Folder::try_open(rule.folder);
  if (!folder) return false;
  bool found = false;
  folder->each([&](const host::Entry& e) {
    if (!is_dos_name(e.name) || !dos_name_matches(rule.pattern, e.name)) return true;
    found = folder->entry_status(e.name).id == id;
    return !found;
  });
  return found;
}

// What is under the name is korvane's: one of its folders, or one of its
// files under another name. A file of one name is korvane's only under the
// protected name itself, which the name rule judges; a file of several names
// (rare) is compared with the files the rules match, as they are now.
bool own_entry(const Policy& p, const host::ChangeAt& c) {
  if (c.entry == host::Kind::kFolder) return contains(p.own_folders, c.entry_id);
  if (c.entry != host::Kind::kFile || c.entry_links <= 1) return false;
  for (const Protected& rule : p.protect)
    if (rule.id && matched_file_is(rule, c.entry_id)) return true;
  return false;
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

void host::check_change(const ChangeAt& c) {
  std::lock_guard<std::mutex> hold(policy_lock());
  Policy& p = policy();
  const bool known_drive = c.drive >= 0 && c.drive < 26;
  if (p.limited && known_drive) compare_with_writable(p, c.drive);
  if (p.limited && (!known_drive || !p.writable[static_cast<std::size_t>(c.drive)])) refuse_drive(c.drive);
  if (p.limited) refuse_in_fixed_drive(p, c);
  look_up_protected(p);
  FolderStatuses seen;
  for (Protected& rule : p.protect) {
    find_rule(p, seen, rule);
    if (rule.id && *rule.id == c.folder && is_dos_name(c.name) && dos_name_matches(rule.pattern, c.name))
      raise(err::kPermissionDenied);
  }
  if (own_entry(p, c)) raise(err::kPermissionDenied);
}

}  // namespace dos
