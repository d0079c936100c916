// MOVE: files into a folder or onto a new name, and a folder onto a new name.
//
// On one file system a move is a rename (atomic: a reader sees the old file
// or the new one), its folders flushed. Across file systems the file is
// copied through a NewFile (platform/host_fs.h), keeping its time, and the
// source is deleted only once the copy is in place, whole and flushed with
// its folder; the source's folder is flushed after its deletion. Each file
// moved is shown as "SOURCE => DESTINATION [ok]".
#include <vector>

#include "command/builtins.h"
#include "command/listing.h"
#include "command/parser.h"
#include "command/transfer.h"

namespace cmd {

namespace {

using dos::host::Kind;
using dos::host::Place;
using dos::host::Status;

struct Moving {
  Text shown;  // full DOS name
  Text name;   // NAME.EXT
  Place host;
  bool is_directory = false;
};

// The files (or the one folder) the source names stand for; nullopt after a message.
std::optional<std::vector<Moving>> expand_sources(const Shell& shell, const std::vector<Text>& names) {
  std::vector<Moving> out;
  for (const Text& n : names) {
    try {
      if (!has_wildcards(name_part(n))) {
        const Located l = shell.locate(n);
        if (!l.exists) {
          shell.complain(Text(msg::kFileNotFound) + " - " + upper(n));
          return std::nullopt;
        }
        out.push_back({l.dos, Text(name_part(l.dos)), l.host, l.is_directory});
        continue;
      }
      const Listing list = list_matching(shell, n);
      for (const Entry& e : list.entries) out.push_back({list.dos_directory + e.name, e.name, e.host, false});
    } catch (const dos::DosError& e) {
      report(shell, e, msg::Context::kFile);
      return std::nullopt;
    }
  }
  if (out.empty()) {
    shell.complain(msg::kFileNotFound);
    return std::nullopt;
  }
  return out;
}

class Mover {
 public:
  Mover(Shell& shell, bool prompt) : shell_(shell), question_(prompt) {}

  // Moves one file or folder onto `to` (host) shown as `shown_to`.
  bool move(const Moving& from, const Place& to, const Text& shown_to) {
    const Text line = from.shown + " => " + shown_to;
    const Status src = status_at(from.host);
    if (src.kind == Kind::kMissing) return fail(line, msg::kFileNotFound);
    // Only files and folders move: a FIFO, socket or device node is refused.
    if (src.kind == Kind::kOther) return fail(line, msg::kAccessDenied);
    const Status dst = status_at(to);
    const bool exists = dst.kind != Kind::kMissing;
    if (exists && dst.id == src.id) return fail(line, msg::kCopiedOntoItself);
    if (from.is_directory && exists) return fail(line, msg::kAccessDenied);
    // A folder is renamed on its own drive only, and a drive's root is no
    // folder to move: its host folder would leave the drive (MOVE C:\ D:\X).
    if (from.is_directory && (from.shown.size() <= 3 || shown_to.empty() || from.shown[0] != shown_to[0]))
      return fail(line, msg::kAccessDenied);
    if (exists && (dst.kind != Kind::kFile || dst.read_only)) return fail(line, msg::kAccessDenied);
    if (exists && !may_replace(shown_to)) return true;
    if (status_at(to.parent()).kind != Kind::kFolder) return fail(line, msg::kInvalidDirectory);
    try {
      // On one file system a rename, flushed; across file systems the file is
      // copied whole and flushed before its source goes, so that a failure
      // at any point keeps the source.
      if (dos::host::rename_entry(from.host, to, true)) return done(line);
      if (from.is_directory) return fail(line, msg::kAccessDenied);  // a folder moves only within its file system
      copy_whole_file(from.host, to, exists);
      // The copy's name is on the disk before its source goes: the flush of
      // its folder, deferred to the command's end elsewhere, comes now.
      dos::host::flush_folders();
    } catch (const dos::DosError& e) {
      return fail(line, e, msg::Context::kDestination);
    }
    try {
      dos::host::remove_file(from.host);
      dos::host::flush_folder_of(from.host);
    } catch (const dos::DosError& e) {
      return fail(line, e, msg::Context::kFile);
    }
    return done(line);
  }

 private:
  bool done(const Text& line) {
    shell_.say(line + " [ok]");
    return true;
  }

  bool fail(const Text& line, std::string_view message) {
    shell_.say(line);
    shell_.complain(message);
    return false;
  }

  // A refusal of the host-file layer; no room marks the run as out of room.
  bool fail(const Text& line, const dos::DosError& e, msg::Context context) {
    shell_.say(line);
    report(shell_, e, context);
    return false;
  }

  bool may_replace(const Text& shown) { return question_.may_replace(shell_, shown); }

  Shell& shell_;
  ReplaceQuestion question_;
};

}  // namespace

Outcome run_move(Shell& shell, std::string_view tail) {
  bool prompt = shell.batch == nullptr;
  std::vector<Text> names;
  for (Token& t : tokenize(tail)) {
    if (!t.is_switch) {
      names.push_back(std::move(t.text));
      continue;
    }
    const Text s = upper(t.text);
    if (s == "Y") prompt = false;
    else if (s == "-Y") prompt = true;
    else return bad_switch(shell, t.text);
  }
  if (names.size() < 2) {
    shell.complain(msg::kParameterMissing);
    return Outcome::kFailed;
  }
  const Text dest = names.back();
  names.pop_back();
  const std::optional<std::vector<Moving>> sources = expand_sources(shell, names);
  if (!sources) return Outcome::kFailed;
  Located target;
  try {
    Text d = dest;
    if (d.size() > 1 && d.back() == '\\' && d[d.size() - 2] != ':') d.pop_back();
    target = shell.locate(d);
  } catch (const dos::DosError& e) {
    return report(shell, e, msg::Context::kDestination);
  }
  const bool into_folder = target.is_directory;
  if (!into_folder && dest.back() == '\\') {
    shell.complain(msg::kInvalidDirectory);
    return Outcome::kFailed;
  }
  Mover mover(shell, prompt);
  if (!into_folder) {
    if (sources->size() > 1) {
      shell.complain(msg::kCannotMoveMany);
      return Outcome::kFailed;
    }
    return mover.move(sources->front(), target.host, target.dos) ? Outcome::kOk : Outcome::kFailed;
  }
  FolderIndex index(target.host);
  const Text folder = target.dos.back() == '\\' ? target.dos : target.dos + "\\";
  bool ok = true;
  for (const Moving& m : *sources) {
    if (!mover.move(m, index.host_of(m.name), folder + m.name)) ok = false;
  }
  return ok ? Outcome::kOk : Outcome::kFailed;
}

}  // namespace cmd
