#include "platform/drives.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/host_fs.h"
#include "platform/remote.h"

namespace dos {

namespace fs = std::filesystem;

namespace {

// Characters that no DOS file name may hold (besides codes 0..31).
constexpr std::string_view kBadInPath = "\"+,;<=>[]|";
constexpr char upper(char c) { return ascii_upper(c); }

bool is_letter(char c) {
  c = upper(c);
  return c >= 'A' && c <= 'Z';
}

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// Splits "A\B\C" into its names; empty names are kept so the caller sees them.
std::vector<std::string_view> split_names(std::string_view s) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find('\\', start);
    if (end == std::string_view::npos) end = s.size();
    names.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string_view trim_blanks_right(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// One name of a path as DOS stores it: cut to 8.3, capitals, no trailing blanks.
Text dos_component(std::string_view name, bool wildcards) {
  if (name == "." || name == "..") return Text(name);
  if (!wildcards && has_wildcard(name)) raise(err::kBadFileName);
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (ext.find('.') != std::string_view::npos) raise(err::kBadFileName);
  base = trim_blanks_right(base.substr(0, 8));
  ext = trim_blanks_right(ext.substr(0, 3));
  if (base.empty()) raise(err::kBadFileName);
  Text out = capitals(base);
  if (!ext.empty()) {
    out += '.';
    out += capitals(ext);
  }
  return out;
}

// True when `p` is `root` or lies below it (both canonical).
bool inside(const fs::path& p, const fs::path& root) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *q != *r) return false;
  return true;
}

// The canonical folder of a mapping; `working_dir` is canonical already, so
// a drive mapped onto it (C: by default) costs no walk of its names.
fs::path folder_from(const fs::path& given, const fs::path& working_dir) {
  if (host::is_remote_folder(given.native())) return given;  // remote side: a server's URL, kept as given
  fs::path abs = given.is_absolute() ? given : working_dir / given;
  if (abs == working_dir) return working_dir;
  std::error_code ec;
  fs::path canon = fs::canonical(abs, ec);
  return ec ? abs.lexically_normal() : canon;
}

// The DOS directory of `dir` below `root` ("\" or "\A\B"), or nullopt when a
// folder on the way has no valid 8.3 name.
std::optional<Text> dos_dir_below(const fs::path& dir, const fs::path& root) {
  Text out;
  fs::path rel = dir.lexically_relative(root);
  for (const fs::path& part : rel) {
    std::string name = part.string();
    if (name == "." || name.empty()) continue;
    if (!is_dos_name(name)) return std::nullopt;
    out += '\\';
    out += capitals(name);
  }
  return out.empty() ? Text("\\") : out;
}

std::optional<Drives>& process_drives() {
  static std::optional<Drives> d;
  return d;
}

}  // namespace


std::optional<Drives> Drives::from_environment(std::string* why) {
  std::error_code ec;
  // The kernel's own name of the working directory: canonical already.
  fs::path cwd = fs::current_path(ec);
  if (ec) {
    if (why) *why = "The working directory cannot be read: " + ec.message();
    return std::nullopt;
  }
  Folders folders;
  for (char l = 'A'; l <= 'Z'; ++l) {
    std::string var = std::string("KORVANE_DRIVE_") + l;
    const char* value = std::getenv(var.c_str());
    if (value && *value) folders[static_cast<std::size_t>(l - 'A')] = value;
  }
  if (folders['C' - 'A'].empty()) folders['C' - 'A'] = cwd;
  const char* current = std::getenv(kCurrentVariable);
  if (current != nullptr && host::roots_handed())
    if (std::optional<Drives> handed = make_handed(folders, cwd, current)) return handed;
  return make_in(folders, cwd, true, why);
}

std::optional<Drives> Drives::make(const Folders& folders, const fs::path& working_dir, std::string* why) {
  std::error_code ec;
  fs::path cwd = fs::canonical(working_dir, ec);
  if (ec) cwd = working_dir;
  return make_in(folders, cwd, !ec, why);
}

Drives Drives::with_folders(const Folders& folders, const fs::path& cwd) {
  Drives d;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (folders[i].empty()) continue;
    d.folders_[i] = folder_from(folders[i], cwd);
    d.current_dirs_[i].assign(1, '\\');
  }
  d.map_roots();
  return d;
}

std::optional<Drives> Drives::make_in(const Folders& folders, const fs::path& cwd, bool cwd_found, std::string* why) {
  Drives d = with_folders(folders, cwd);
  // The deepest drive folder that holds the working directory, with a DOS
  // spelling that leads back to that very directory.
  std::size_t best = folders.size();
  std::size_t best_depth = 0;
  Text best_dir;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const fs::path& root = d.folders_[i];
    if (root.empty() || !inside(cwd, root)) continue;
    std::size_t depth = static_cast<std::size_t>(std::distance(root.begin(), root.end()));
    if (best < folders.size() && depth <= best_depth) continue;
    std::optional<Text> dir = dos_dir_below(cwd, root);
    if (!dir) continue;
    // The drive's root itself: both names are canonical, so they are one folder.
    if (cwd_found && root == cwd) {
      best = i;
      best_depth = depth;
      best_dir = *dir;
      continue;
    }
    std::error_code eq;
    HostPath hp;
    try {
      Text path{static_cast<char>('A' + i), ':'};
      hp = d.resolve(path.append(*dir));
    } catch (const DosError&) {
      continue;  // a spelling that does not lead back: this drive does not hold it
    }
    if (!hp.exists || !fs::equivalent(host_path_of(hp.place), cwd, eq) || eq) continue;
    best = i;
    best_depth = depth;
    best_dir = *dir;
  }
  if (best == folders.size()) {
    if (why) *why = "No drive holds the working directory " + cwd.string();
    return std::nullopt;
  }
  d.current_ = static_cast<char>('A' + best);
  d.current_dirs_[best] = best_dir;
  return d;
}

std::optional<Drives> Drives::make_handed(const Folders& folders, const fs::path& cwd, std::string_view current) {
  Drives d = with_folders(folders, cwd);
  if (current.size() < 3 || current[1] != ':' || current[2] != '\\' || !d.exists(current[0])) return std::nullopt;
  Text full;
  try {
    full = d.full_path(current);
  } catch (const DosError&) {
    return std::nullopt;
  }
  d.current_ = upper(current[0]);
  d.current_dirs_[d.index_of(d.current_)] = full.substr(2);
  return d;
}

std::size_t Drives::index_of(char letter) const {
  if (!exists(letter)) raise(err::kDeviceUnavailable);
  return static_cast<std::size_t>(upper(letter) - 'A');
}

bool Drives::exists(char letter) const {
  return is_letter(letter) && !folders_[static_cast<std::size_t>(upper(letter) - 'A')].empty();
}

const fs::path& Drives::folder(char letter) const { return folders_[index_of(letter)]; }

int Drives::index(char letter) const { return static_cast<int>(index_of(letter)); }

void Drives::map_roots() const {
  for (std::size_t i = 0; i < folders_.size(); ++i) host::set_drive_folder(static_cast<int>(i), folders_[i]);
}

char Drives::current_drive() const { return current_; }

Text Drives::current_directory() const { return current_directory(current_); }

Text Drives::current_directory(char letter) const { return current_dirs_[index_of(letter)]; }

void Drives::set_current_drive(char letter) { current_ = static_cast<char>('A' + index_of(letter)); }

void Drives::set_current_directory(std::string_view dos_dir) {
  HostPath hp = resolve(full_path(dos_dir));
  if (!hp.is_directory) raise(err::kPathNotFound);
  Text dir = hp.dos_path.substr(2);
  current_dirs_[index_of(hp.dos_path[0])] = dir;
}

Text Drives::full_path(std::string_view name) const { return make_full(name, false); }

Text Drives::full_pattern(std::string_view name) const { return make_full(name, true); }

Text Drives::make_full(std::string_view name, bool wildcards) const {
  if (name.empty()) raise(err::kBadFileNameOrNumber);
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (static_cast<unsigned char>(c) < 32 || kBadInPath.find(c) != std::string_view::npos) raise(err::kBadFileName);
    if (c == ':' && (i != 1 || !is_letter(name[0]))) raise(err::kBadFileName);
  }
  Text s(name);
  for (char& c : s)
    if (c == '/') c = '\\';
  char letter = current_;
  std::string_view rest = s;
  if (s.size() >= 2 && s[1] == ':') {
    letter = upper(s[0]);
    rest.remove_prefix(2);
  }
  Text path;
  if (rest.empty() || rest.front() != '\\') {
    // Relative to the drive's current directory: the drive must exist.
    Text dir = current_directory(letter);
    path = dir;
    if (dir != "\\") path += '\\';
    path += rest;
  } else {
    path = Text(rest);
  }
  std::vector<std::string_view> names = split_names(std::string_view(path).substr(1));
  if (!names.empty() && names.back().empty()) names.pop_back();  // "C:\DIR\" names the folder
  Text full{letter, ':'};
  if (names.empty()) full += "\\";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) raise(err::kBadFileName);
    full += '\\';
    full += dos_component(names[i], wildcards && i + 1 == names.size());
  }
  if (full.size() > kMaxFullPath) raise(err::kBadFileName);
  return full;
}

namespace {

// How many leading names of `names` are there as spelled, asked in one
// lookup of the whole path and, when that finds nothing, one of its folder:
// all of them, all but the last (a folder), or 0 (none is known; the names
// are then looked up one at a time). Names spelled as the host spells them
// are the common case (the paths of korvane's batches), and each lookup is
// resolved beneath the drive's root as every lookup is. A path with "." or
// ".." is left to the walk, which takes them by name.
std::size_t exact_prefix(int drive, const std::vector<std::string_view>& names, host::Kind& kind,
                         std::optional<host::FileId>& id) {
  if (names.empty()) return 0;
  host::Place whole{drive, {}};
  for (std::string_view n : names) {
    if (n.empty() || n == "." || n == "..") return 0;
    whole = whole.child(n);
  }
  const host::Status st = host::status_of(whole);
  if (st.kind != host::Kind::kMissing) {
    kind = st.kind;
    id = st.id;
    return names.size();
  }
  if (names.size() < 2) return 0;
  if (host::status_of(whole.parent()).kind != host::Kind::kFolder) return 0;
  kind = host::Kind::kFolder;
  return names.size() - 1;
}

}  // namespace

HostPath Drives::resolve(std::string_view full_dos_path) const {
  // Making it full again is cheap and leaves a full path as it is; it also
  // cuts names to 8.3 and checks them, whoever built the text.
  Text full = full_path(full_dos_path);
  const int drive = index(full[0]);
  // A drive whose folder is missing is not ready; looked at only when a name
  // is not found in the root, so that a found path costs no extra call.
  auto root_ready = [&] {
    if (!host::drive_ready(drive)) raise(err::kDiskNotReady);
  };
  std::vector<std::string_view> names = split_names(std::string_view(full).substr(3));
  if (!names.empty() && names.back().empty()) names.pop_back();
  std::vector<std::string> host;
  std::vector<Text> dos;
  host::Kind kind = host::Kind::kFolder;
  std::optional<host::FileId> id;  // of the last name looked up, while it is the place reached
  auto here = [&] {
    host::Place p{drive, {}};
    for (const std::string& h : host) p = p.child(h);
    return p;
  };
  auto dos_of = [&](std::string_view last) {
    Text out{upper(full[0]), ':'};
    for (const Text& d : dos) out.append(1, '\\').append(d);
    if (!last.empty()) out.append(1, '\\').append(last);
    return out.size() == 2 ? out + "\\" : out;
  };
  // Remote side: the server finds a name's spelling in one call anyway.
  const std::size_t known = host::remote_drive(drive) != nullptr ? 0 : exact_prefix(drive, names, kind, id);
  // A known prefix one short of the whole path: the last name's exact
  // spelling was looked up and is not there.
  const bool last_exact_missing = known != 0 && known + 1 == names.size();
  for (std::size_t i = 0; i < known; ++i) {
    host.emplace_back(names[i]);
    dos.push_back(capitals(names[i]));
  }
  for (std::size_t i = known; i < names.size(); ++i) {
    std::string_view name = names[i];
    bool last = i + 1 == names.size();
    if (name.empty()) raise(err::kPathNotFound);
    if (name == ".") continue;
    if (name == "..") {
      if (host.empty()) raise(err::kPathNotFound);
      host.pop_back();
      dos.pop_back();
      kind = host::Kind::kFolder;
      id.reset();
      continue;
    }
    const host::Place dir = here();
    std::optional<host::Found> e =
        last && last_exact_missing ? host::find_twin(dir, name) : host::find_name(dir, name);
    if (!e && host.empty()) root_ready();
    if (!e) {
      if (!last) raise(err::kPathNotFound);
      return HostPath{dir.child(name), false, false, host::Kind::kMissing, dos_of(name), std::nullopt};
    }
    if (!last && e->status.kind != host::Kind::kFolder) raise(err::kPathNotFound);
    host.push_back(e->name);
    dos.push_back(capitals(e->name));
    kind = e->status.kind;
    id = e->status.id;
  }
  if (host.empty()) {
    root_ready();
    id.reset();
  }
  return HostPath{here(), true, kind == host::Kind::kFolder, kind, dos_of(""), id};
}

std::filesystem::path host_path_of(const host::Place& p) {
  fs::path out = host::drive_folder(p.drive);
  if (!p.rel.empty()) out /= p.rel;
  return out;
}

Drives& drives() {
  std::optional<Drives>& d = process_drives();
  if (!d) d = Drives::from_environment();
  if (!d) raise(err::kDeviceUnavailable);
  return *d;
}

void set_drives(Drives d) {
  d.map_roots();
  process_drives() = std::move(d);
}

}  // namespace dos
