// DEL, MD, RD, REN, TYPE, CD and the drive change.
#include <algorithm>
#include <cstring>
#include <vector>

#include "command/builtins.h"
#include "command/listing.h"
#include "command/parser.h"
#include "platform/host_fs.h"
#include "platform/policy.h"
#include "platform/search.h"

namespace cmd {

namespace {


// Names and switches are kept apart, so a switch may stand before or after the name.
struct Args {
  std::vector<Text> names;
  std::vector<Text> switches;  // in capitals, without the slash
};

Args split_args(std::string_view tail) {
  Args a;
  for (Token& t : tokenize(tail)) {
    if (t.is_switch) a.switches.push_back(upper(t.text));
    else a.names.push_back(std::move(t.text));
  }
  return a;
}

// Checks the count of names and that every switch is one of `allowed`;
// shows the message and returns false otherwise.
bool check_args(const Shell& shell, const Args& a, std::size_t min, std::size_t max, std::string_view allowed = {}) {
  for (const Text& s : a.switches) {
    // A switch must be exactly one character long, so /PP is refused even where P is allowed. With
    // the default empty `allowed`, any switch is refused.
    if (s.size() != 1 || allowed.find(s[0]) == std::string_view::npos) {
      bad_switch(shell, s);
      return false;
    }
  }
  if (a.names.size() < min) {
    shell.complain(msg::kParameterMissing);
    return false;
  }
  if (a.names.size() > max) {
    // names[max] is the first name too many, the one the message shows.
    shell.complain(Text(msg::kTooManyParameters) + " - " + a.names[max]);
    return false;
  }
  return true;
}

bool has_switch(const Args& a, char s) {
  for (const Text& t : a.switches)
    if (t.size() == 1 && t[0] == s) return true;
  return false;
}

// The pattern DEL works on: a folder (or a name ending in \) means all its files.
Text deletion_pattern(const Shell& shell, const Text& name) {
  // A bare "C:" means the files of that drive's current directory, so it is settled before the
  // lookup.
  if (name.back() == '\\' || (drive_of(name) && name.size() == 2)) return name + "*.*";
  if (has_wildcards(name_part(name))) return name;
  const Located l = shell.locate(name);
  if (l.is_directory) return l.dos + (l.dos.back() == '\\' ? "*.*" : "\\*.*");
  return name;
}

// Tries the pattern on three unlike names: one letter, a full eight and three, and a short name
// with an extension. *.TXT fails on the first and A*.* on the second, so neither brings up the
// warning for all files.
bool names_all_files(std::string_view pattern) {
  return dos::dos_name_matches(pattern, "A") && dos::dos_name_matches(pattern, "ZZZZZZZZ.ZZZ") &&
         dos::dos_name_matches(pattern, "B.C");
}

// True when `dir` (a full DOS path) is some drive's current directory or holds it.
bool holds_a_current_directory(const Shell& shell, std::string_view dir) {
  const char letter = dir[0];
  // Each drive has its own current directory, so the one to compare with is that of the drive in
  // `dir`, with the letter and colon put back in front.
  const Text current = Text(dir.substr(0, 2)) + shell.directory_of(letter);
  if (same_text(current, dir)) return true;
  // The backslash must follow directly: with C:\A\B current, C:\A is held, but with C:\AB current
  // it is not.
  return current.size() > dir.size() && same_text(current.substr(0, dir.size()), dir) && current[dir.size()] == '\\';
}

// The messages of one command that works through many files, each said once
// however many files it concerns, as DOS tells of a DEL or REN by wildcard.
class SaidOnce {
 public:
  explicit SaidOnce(const Shell& shell) : shell_(shell) {}
  void complain(std::string_view message) {
    if (std::find(said_.begin(), said_.end(), message) != said_.end()) return;
    shell_.complain(message);
    said_.emplace_back(message);
  }
  bool any() const { return !said_.empty(); }

 private:
  const Shell& shell_;
  std::vector<Text> said_;
};

}  // namespace

Outcome report(const Shell& shell, const dos::DosError& e, msg::Context context) {
  // A full disk or a device fault also sets a flag on the shell, beyond the failed outcome that
  // the other errors give.
  if (e.number() == dos::err::kDiskFull || e.number() == dos::err::kDeviceFault) shell.unfinished = true;
  shell.complain(msg::message_for(e.number(), context));
  return Outcome::kFailed;
}

Outcome bad_switch(const Shell& shell, std::string_view text) {
  shell.complain(Text(msg::kInvalidSwitch) + " - /" + Text(text));
  return Outcome::kFailed;
}

Outcome run_del(Shell& shell, std::string_view tail) {
  const Args a = split_args(tail);
  if (!check_args(shell, a, 1, 1, "P")) return Outcome::kFailed;
  const bool ask_each = has_switch(a, 'P');
  Listing files;
  Text pattern;
  try {
    pattern = deletion_pattern(shell, a.names[0]);
    files = list_matching(shell, pattern);
  } catch (const dos::DosError& e) {
    return report(shell, e, msg::Context::kFile);
  }
  if (!ask_each && names_all_files(name_part(pattern))) {
    shell.say(msg::kAllFilesDeleted);
    const std::optional<char> a2 = shell.ask(msg::kAreYouSure);
    if (a2 != 'Y') return Outcome::kOk;  // no answer deletes nothing
  }
  if (files.entries.empty()) {
    shell.complain(msg::kFileNotFound);
    return Outcome::kFailed;
  }
  // The files that can go go; DOS tells of those it had to leave (read-only,
  // protected) once for the command, not once for each.
  SaidOnce said(shell);
  for (const Entry& e : files.entries) {
    if (ask_each && shell.ask(files.dos_directory + e.name + ",    Delete (Y/N)?") != 'Y') continue;
    try {
      dos::host::remove_file(e.host);
    } catch (const dos::DosError& x) {
      said.complain(msg::message_for(x.number(), msg::Context::kFile));
    }
  }
  return said.any() ? Outcome::kFailed : Outcome::kOk;
}

Outcome run_md(Shell& shell, std::string_view tail) {
  const Args a = split_args(tail);
  if (!check_args(shell, a, 1, 1)) return Outcome::kFailed;
  try {
    const Located l = shell.locate(a.names[0]);
    // The name is checked in the resolved path, not as typed, and anything already there, file or
    // folder, refuses the command.
    if (l.exists || !dos::is_dos_name(name_part(l.dos))) {
      shell.complain(msg::kUnableToCreateDirectory);
      return Outcome::kFailed;
    }
    dos::host::make_folder(l.host);
  } catch (const dos::DosError& e) {
    return report(shell, e, msg::Context::kMakeDirectory);
  }
  return Outcome::kOk;
}

Outcome run_rd(Shell& shell, std::string_view tail) {
  const Args a = split_args(tail);
  if (!check_args(shell, a, 1, 1)) return Outcome::kFailed;
  try {
    const Located l = shell.locate(a.names[0]);
    // A path of three characters or fewer is a root such as C:\, which cannot be removed.
    if (!l.is_directory || l.dos.size() <= 3) {
      shell.complain(msg::kRemoveDirectory);
      return Outcome::kFailed;
    }
    if (holds_a_current_directory(shell, l.dos)) {
      shell.complain(Text(msg::kRemoveCurrentDirectory) + " - " + l.dos);
      return Outcome::kFailed;
    }
    // A host file the DOS side cannot see still counts: it is never removed.
    dos::host::remove_folder(l.host);
  } catch (const dos::DosError& e) {
    return report(shell, e, msg::Context::kRemovingDirectory);
  }
  return Outcome::kOk;
}

Outcome run_ren(Shell& shell, std::string_view tail) {
  const Args a = split_args(tail);
  if (!check_args(shell, a, 2, 2)) return Outcome::kFailed;
  const Text& to = a.names[1];
  if (to.find_first_of("\\:") != Text::npos) {
    shell.complain(msg::kInvalidParameter);
    return Outcome::kFailed;
  }
  Listing files;
  try {
    files = list_matching(shell, a.names[0]);
  } catch (const dos::DosError& e) {
    return report(shell, e, msg::Context::kFile);
  }
  if (files.entries.empty()) {
    shell.complain(msg::kDuplicateName);
    return Outcome::kFailed;
  }
  FolderIndex index(files.host_directory);
  // The files that can be renamed are; each reason the others were not is
  // said once for the command.
  SaidOnce said(shell);
  for (const Entry& e : files.entries) {
    const Text name = upper(apply_name_pattern(to, e.name));
    bool renamed = false;
    if (dos::is_dos_name(name) && !index.has(name)) {
      try {
        renamed = dos::host::rename_entry(e.host, files.host_directory.child(name), false);
      } catch (const dos::DosError& x) {
        // A drive or a name the run may not change says so; a name taken or
        // a file gone is DOS's one message.
        if (x.number() == dos::err::kWriteProtected || x.number() == dos::err::kPermissionDenied) {
          said.complain(msg::message_for(x.number(), msg::Context::kFile));
          continue;
        }
      }
    }
    if (!renamed) {
      said.complain(msg::kDuplicateName);
      continue;
    }
    index.add(name);
  }
  return said.any() ? Outcome::kFailed : Outcome::kOk;
}

Outcome run_type(Shell& shell, std::string_view tail) {
  const Args a = split_args(tail);
  if (!check_args(shell, a, 1, 1)) return Outcome::kFailed;
  const Text& name = a.names[0];
  if (has_wildcards(name_part(name))) {
    shell.complain("Invalid filename or file not found");
    return Outcome::kFailed;
  }
  // Device names are settled before the lookup, so NUL succeeds with no output and no file is
  // searched for.
  if (auto dev = device_name(name)) return *dev == "NUL" ? Outcome::kOk : Outcome::kFailed;
  // Declared outside the try block so that it stays open for the loop below, where a failed read
  // gets a message of its own.
  dos::host::File file;
  try {
    const Located l = shell.locate(name);
    if (!l.exists) {
      shell.complain(msg::kFileNotFound);
      return Outcome::kFailed;
    }
    if (l.is_directory) {
      shell.complain(msg::kAccessDenied);
      return Outcome::kFailed;
    }
    file = dos::host::open_read(l.host);
  } catch (const dos::DosError& e) {
    return report(shell, e, msg::Context::kFile);
  }
  // Text as DOS types it: up to the first Ctrl-Z.
  char buf[65536];
  for (;;) {
    std::size_t n = 0;
    try {
      n = dos::host::read_some(file.handle(), buf, sizeof buf);
    } catch (const dos::DosError&) {
      shell.complain(msg::kReadError);
      return Outcome::kFailed;
    }
    if (n == 0) break;
    const void* z = std::memchr(buf, 26, n);
    // The Ctrl-Z itself is not written: for "AB", Ctrl-Z, "CD" the length is 2 and the loop ends
    // after AB. Without one the whole block goes out and reading continues until a read returns 0.
    const std::size_t len = z ? static_cast<std::size_t>(static_cast<const char*>(z) - buf) : n;
    shell.write_out(std::string_view(buf, len));
    if (z) break;
  }
  return Outcome::kOk;
}

Outcome run_cd(Shell& shell, std::string_view tail) {
  const Args a = split_args(tail);
  if (!check_args(shell, a, 0, 1)) return Outcome::kFailed;
  // "CD" alone and "CD D:" only show a directory; the second asks about drive D without moving to
  // it.
  if (a.names.empty() || (drive_of(a.names[0]) && a.names[0].size() == 2)) {
    const char letter = a.names.empty() ? shell.current_drive() : *drive_of(a.names[0]);
    if (!dos::drives().exists(letter)) {
      shell.complain(msg::kInvalidDrive);
      return Outcome::kFailed;
    }
    shell.say(Text(1, letter) + ":" + shell.directory_of(letter));
    return Outcome::kOk;
  }
  try {
    const Located l = shell.locate(a.names[0]);
    if (!l.is_directory) {
      shell.complain(msg::kInvalidDirectory);
      return Outcome::kFailed;
    }
    // The resolved path is stored, not the typed one, so a relative name such as .. is already
    // worked out.
    dos::drives().set_current_directory(l.dos);
  } catch (const dos::DosError& e) {
    return report(shell, e, msg::Context::kDirectory);
  }
  return Outcome::kOk;
}

Outcome change_drive(Shell& shell, char letter) {
  // Checked first, so a drive that does not exist leaves the current one as it was.
  if (!dos::drives().exists(letter)) {
    shell.complain(msg::kInvalidDrive);
    return Outcome::kFailed;
  }
  dos::drives().set_current_drive(letter);
  return Outcome::kOk;
}

}  // namespace cmd
