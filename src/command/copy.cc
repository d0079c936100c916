// COPY: one file, many files by a wildcard, or several joined with +.
//
// Sources are read binary (to their end) or as text (/A: up to the first
// Ctrl-Z); a text destination ends with one Ctrl-Z. Joining (+, or a wildcard
// onto one file name) reads text by default, a plain copy binary. Every file
// destination is written through a NewFile (platform/host_fs.h), named only
// once whole and flushed: a failed or interrupted copy leaves the earlier
// destination as it was. A join passes
// over a part that is not there and joins the others; only when no part is
// there is nothing written ("File not found"). A later part that is the
// destination itself is dropped with "Content of destination lost before
// copy" (no closing Ctrl-Z when it was the last). COPY stops at the first
// failure and always ends with its count of files copied.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unordered_set>
#include <vector>

#include "command/environment.h"
#include "command/builtins.h"
#include "command/copy_many.h"
#include "command/listing.h"
#include "command/parser.h"
#include "command/transfer.h"
#include "platform/error.h"

namespace cmd {

namespace {

using dos::host::File;
using dos::host::Kind;
using dos::host::NewFile;
using dos::host::Place;
using dos::host::Stamp;
using dos::host::Status;

struct Item {
  Text name;
  std::optional<bool> text;  // /A or /B given for this item
};

struct Request {
  std::vector<Item> sources;
  std::optional<Item> destination;
  std::optional<bool> last_mode;  // the last /A or /B: a missing destination's mode
  bool join = false;  // several sources, or a + after the last one
  bool verify = false;
  bool prompt = false;
};

// One file (or device) a source item stands for.
struct SourceFile {
  Text shown;     // the name COPY shows: the directory as typed and NAME.EXT
  Text dos_name;  // NAME.EXT
  Place host;
  std::optional<Text> device;
  bool text = false;
};

enum class DestinationKind { kFolder, kFile, kPattern, kDevice, kFirstSource };

struct Destination {
  DestinationKind kind = DestinationKind::kFolder;
  Text shown;  // the full DOS name for questions
  Place host;  // the file (kFile) or the folder (kFolder, kPattern)
  Text pattern;   // the name part of kPattern
  Text device;
  bool text = false;
};

// Thrown inside COPY once a message is shown, to stop the command.
struct Stop {};

[[noreturn]] void stop_with(const Shell& shell, std::string_view message) {
  shell.complain(message);
  throw Stop{};
}

[[noreturn]] void stop_with(const Shell& shell, const dos::DosError& e, msg::Context context) {
  report(shell, e, context);
  throw Stop{};
}

// COPYCMD's switches first, then the command line's, in order.
std::optional<Request> parse(const Shell& shell, std::string_view tail) {
  Request r;
  r.prompt = shell.batch == nullptr;  // a batch overwrites without asking
  std::vector<Token> tokens;
  if (const std::optional<Text> preset = dos_environment().value("COPYCMD")) {
    for (Token& t : tokenize(*preset, true))
      if (t.is_switch) tokens.push_back(std::move(t));
  }
  for (Token& t : tokenize(tail, true)) tokens.push_back(std::move(t));

  std::vector<std::pair<Item, bool>> items;  // the item, and whether a + came before it
  std::optional<bool> mode;
  bool plus = false;
  for (const Token& t : tokens) {
    if (t.is_plus) {
      plus = true;
      continue;
    }
    if (!t.is_switch) {
      items.push_back({Item{t.text, mode}, plus});
      plus = false;
      continue;
    }
    const Text s = upper(t.text);
    if (s == "A" || s == "B") {
      mode = (s == "A");
      if (!items.empty()) items.back().first.text = mode;
    } else if (s == "V") {
      r.verify = true;
    } else if (s == "Y") {
      r.prompt = false;
    } else if (s == "-Y") {
      r.prompt = true;
    } else {
      bad_switch(shell, t.text);
      return std::nullopt;
    }
  }
  if (items.empty()) {
    shell.complain(msg::kParameterMissing);
    return std::nullopt;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i == 0 || items[i].second) {
      if (r.destination) {
        shell.complain(msg::kTooManyParameters);
        return std::nullopt;
      }
      r.sources.push_back(items[i].first);
    } else if (!r.destination) {
      r.destination = items[i].first;
    } else {
      shell.complain(Text(msg::kTooManyParameters) + " - " + items[i].first.name);
      return std::nullopt;
    }
  }
  r.join = r.sources.size() > 1 || plus;
  r.last_mode = mode;
  return r;
}

// The directory part of what was typed, in capitals, for the names COPY shows.
Text shown_prefix(std::string_view typed) { return upper(directory_part(typed)); }

// A device of ours named as a source (CON, NUL): no host file.
SourceFile device_source(const Text& device, bool text) {
  SourceFile f;
  f.shown = device;
  f.dos_name = device;
  f.device = device;
  f.text = text;
  return f;
}

// The files of one source item, in the host's order. With `skip_missing` (a
// part of a join) a name that is not there, or whose folder is not, stands
// for no file; otherwise it stops COPY with "File not found - NAME".
std::vector<SourceFile> expand(const Shell& shell, const Item& item, bool text_default, bool skip_missing) {
  const bool text = item.text.value_or(text_default);
  if (auto dev = device_name(item.name)) return {device_source(*dev, item.text.value_or(true))};
  Text pattern = item.name;
  Text prefix = shown_prefix(item.name);
  try {
    if (!has_wildcards(name_part(pattern))) {
      const Located one = shell.locate(pattern);
      if (!one.exists) {
        if (skip_missing) return {};
        stop_with(shell, Text(msg::kFileNotFound) + " - " + upper(item.name));
      }
      // Anything but a folder is one source; what is no file is refused when opened.
      if (!one.is_directory)
        return {SourceFile{upper(item.name), Text(name_part(one.dos)), one.host, std::nullopt, text}};
      // A folder as a source stands for all of its files.
      pattern = one.dos + (one.dos.back() == '\\' ? "*.*" : "\\*.*");
      prefix = upper(item.name) + (item.name.back() == '\\' ? "" : "\\");
    }
    std::vector<SourceFile> files;
    Listing list = list_matching(shell, pattern);
    for (Entry& e : list.entries)
      files.push_back(SourceFile{prefix + e.name, e.name, std::move(e.host), std::nullopt, text});
    return files;
  } catch (const dos::DosError& e) {
    if (skip_missing && (e.number() == dos::err::kFileNotFound || e.number() == dos::err::kPathNotFound)) return {};
    stop_with(shell, e, msg::Context::kFile);
  }
}

Destination locate_destination(const Shell& shell, const Request& r, bool text_default) {
  Destination d;
  if (!r.destination) {
    d.kind = r.join ? DestinationKind::kFirstSource : DestinationKind::kFolder;
    d.text = r.last_mode.value_or(text_default);
    if (d.kind == DestinationKind::kFolder) {
      try {
        const Located here = shell.locate(".");
        d.host = here.host;
        d.shown = here.dos;
      } catch (const dos::DosError& e) {
        stop_with(shell, e, msg::Context::kDestination);
      }
    }
    return d;
  }
  const Item& item = *r.destination;
  d.text = item.text.value_or(text_default);
  if (auto dev = device_name(item.name)) {
    d.kind = DestinationKind::kDevice;
    d.device = *dev;
    return d;
  }
  try {
    const std::string_view name = name_part(item.name);
    if (name.empty() || has_wildcards(name)) {
      Text dir(directory_part(item.name));
      if (dir.empty()) dir.push_back('.');
      const Located folder = shell.locate(dir);
      if (!folder.is_directory) stop_with(shell, msg::kInvalidDirectory);
      d.kind = name.empty() ? DestinationKind::kFolder : DestinationKind::kPattern;
      d.host = folder.host;
      d.shown = folder.dos;
      d.pattern = upper(name);
      return d;
    }
    const Located target = shell.locate(item.name);
    d.host = target.host;
    d.shown = target.dos;
    d.kind = target.is_directory ? DestinationKind::kFolder : DestinationKind::kFile;
    return d;
  } catch (const dos::DosError& e) {
    stop_with(shell, e, msg::Context::kDestination);
  }
}

Text joined_dos(const Text& folder, std::string_view name) {
  return folder.back() == '\\' ? folder + Text(name) : folder + "\\" + Text(name);
}

// Carries out one COPY once its request is parsed.
class Copier {
 public:
  Copier(Shell& shell, const Request& r) : shell_(shell), r_(r), question_(r.prompt) {}

  void run() {
    const bool one_name = r_.destination && !device_name(r_.destination->name) &&
                          !name_part(r_.destination->name).empty() && !has_wildcards(name_part(r_.destination->name));
    bool wild = false;
    for (const Item& s : r_.sources) wild = wild || has_wildcards(name_part(s.name));
    // A wildcard onto one file name joins the files, as DOS does.
    const bool join = r_.join || (wild && one_name && !names_folder());
    std::vector<SourceFile> files;
    bool listed = false;  // names are shown when a wildcard or a folder was expanded
    for (const Item& s : r_.sources) {
      std::vector<SourceFile> more = expand(shell_, s, join, r_.join);
      if (more.empty() && &s == &r_.sources.front() && !has_wildcards(name_part(s.name))) first_missing_ = true;
      listed = listed || more.size() != 1 || has_wildcards(name_part(s.name)) || more[0].shown != upper(s.name);
      for (SourceFile& f : more) files.push_back(std::move(f));
    }
    if (files.empty() && r_.join) stop_with(shell_, msg::kFileNotFound);
    if (files.empty()) stop_with(shell_, Text(msg::kFileNotFound) + " - " + upper(r_.sources.front().name));
    dest_ = locate_destination(shell_, r_, join);
    if (join) return join_files(files);
    if (dest_.kind == DestinationKind::kFolder || dest_.kind == DestinationKind::kPattern) index_.emplace(dest_.host);
    if (copy_side_by_side(files, listed)) return;
    for (const SourceFile& f : files) {
      if (listed) shell_.say(f.shown);
      copy_one(f);
    }
  }

  int copied() const { return copied_; }

 private:
  bool names_folder() const {
    try {
      const Located l = shell_.locate(r_.destination->name);
      return l.is_directory;
    } catch (const dos::DosError&) {
      return false;
    }
  }

  struct Target {
    Place host;
    Text shown;
    bool absent = false;  // known not to be there: no need to ask the host
  };

  // The host path and DOS name of the destination for one source.
  Target target_for(const SourceFile& f) {
    switch (dest_.kind) {
      case DestinationKind::kFolder:
        return {index_->host_of(f.dos_name), joined_dos(dest_.shown, f.dos_name), !index_->has(f.dos_name)};
      case DestinationKind::kPattern: {
        const Text name = upper(apply_name_pattern(dest_.pattern, f.dos_name));
        if (!dos::is_dos_name(name)) stop_with(shell_, msg::kInvalidPath);
        return {index_->host_of(name), joined_dos(dest_.shown, name), !index_->has(name)};
      }
      case DestinationKind::kFirstSource:
      case DestinationKind::kFile:
      case DestinationKind::kDevice: break;
    }
    return {dest_.host, dest_.shown, false};
  }

  // Many binary files into a folder where none of their names is yet: they
  // are copied side by side (copy_many.h), then shown and counted in order.
  // False when the copy is not of that kind.
  bool copy_side_by_side(const std::vector<SourceFile>& files, bool listed) {
    constexpr std::size_t kWorthIt = 16;
    const unsigned threads = copy_threads();
    if (files.size() < kWorthIt || threads < 2 || r_.verify || dest_.text || !index_) return false;
    std::vector<NewCopy> jobs;
    std::vector<Text> names;
    std::unordered_set<Text> taken;
    for (const SourceFile& f : files) {
      if (f.device || f.text) return false;
      Target t = target_for(f);
      if (!t.absent) return false;
      // Two sources onto one name (a pattern can do that) go in order, one by one.
      if (!taken.insert(upper(t.host.name())).second) return false;
      names.push_back(Text(t.host.name()));
      jobs.push_back(NewCopy{f.host, std::move(t.host)});
    }
    const std::vector<NewCopyOutcome> outcomes = copy_new_files(jobs, threads);
    bool failed = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const NewCopyOutcome& o = outcomes[i];
      // After the first failure only the files already copied count; COPY
      // shows that one failure as it stops.
      if (o.result == NewCopyResult::kNotStarted || (failed && o.result != NewCopyResult::kCopied)) continue;
      if (listed) shell_.say(files[i].shown);
      if (o.result == NewCopyResult::kFailed) {
        report(shell_, dos::DosError(o.error), msg::Context::kDestination);
        failed = true;
        continue;
      }
      if (o.result == NewCopyResult::kRedo) {
        try {
          copy_one(files[i]);
        } catch (const Stop&) {
          failed = true;
        }
        continue;
      }
      index_->add(names[i]);
      ++copied_;
    }
    if (failed) throw Stop{};
    return true;
  }

  // Asks before replacing a file when COPY prompts; false to leave it be.
  bool may_replace(const Text& shown) { return question_.may_replace(shell_, shown); }

  // A source opened for reading: a device of ours, or a regular file (a
  // folder, FIFO, socket or device node is refused with "Access denied").
  File open_source(const SourceFile& f, Status& st) const {
    try {
      if (f.device) {
        if (*f.device == "CON") return File(dos::host::duplicate(shell_.in));
        if (*f.device == "NUL") return dos::host::open_null(false);
        stop_with(shell_, msg::kDeviceUnavailable);
      }
      return dos::host::open_read(f.host, &st);
    } catch (const dos::DosError& e) {
      stop_with(shell_, e, msg::Context::kFile);
    }
  }

  File open_device(std::string_view device) const {
    try {
      if (device == "NUL") return dos::host::open_null(true);
      if (device == "CON") return File(dos::host::duplicate(shell_.out));
    } catch (const dos::DosError& e) {
      stop_with(shell_, e, msg::Context::kDestination);
    }
    stop_with(shell_, msg::kDeviceUnavailable);
  }


  // The refusals of a destination that is there: a folder, no file (a FIFO,
  // a socket, a device node) and a read-only file are "Access denied".
  void check_replaceable(const Status& old) const {
    if (old.kind == Kind::kFolder || old.kind == Kind::kOther || old.read_only) stop_with(shell_, msg::kAccessDenied);
  }

  void copy_one(const SourceFile& f) {
    if (dest_.kind == DestinationKind::kDevice) {
      const File out = open_device(dest_.device);
      transfer_one(f, out.handle());
      if (dest_.text) transfer_end(out.handle());
      ++copied_;
      return;
    }
    Status src;
    const File in = open_source(f, src);
    const auto [host, shown, absent] = target_for(f);
    const Status old = absent ? Status{} : status_at(host);
    const bool exists = old.kind != Kind::kMissing;
    if (src.size > (1 << 20)) shell_.flush();  // the name shows before a long copy
    if (exists && !f.device && old.id == src.id) stop_with(shell_, msg::kCopiedOntoItself);
    if (exists) check_replaceable(old);
    if (exists && !may_replace(shown)) return;
    const long long size = f.device ? -1 : static_cast<long long>(src.size);
    write_safely({Source{in.handle(), f.text, size}}, host, exists, f.device ? nullptr : &src.mtime);
    if (index_) index_->add(host.name());
    ++copied_;
  }

  void join_files(const std::vector<SourceFile>& files) {
    const SourceFile& first = files.front();
    Place host = dest_.host;
    Text shown = dest_.shown;
    if (dest_.kind == DestinationKind::kFirstSource && first_missing_) {
      // COPY A+B with no A: the join is made under A's name.
      const Text& name = r_.sources.front().name;
      try {
        host = shell_.locate(name).host;
      } catch (const dos::DosError& e) {
        stop_with(shell_, e, msg::Context::kDestination);
      }
      shown = upper(name);
    } else if (dest_.kind == DestinationKind::kFirstSource) {
      if (first.device) stop_with(shell_, msg::kCopiedOntoItself);
      host = first.host;
      shown = first.shown;
    } else if (dest_.kind == DestinationKind::kFolder || dest_.kind == DestinationKind::kPattern) {
      index_.emplace(dest_.host);
      const Target t = target_for(first);
      host = t.host;
      shown = t.shown;
    }
    const Status old = dest_.kind == DestinationKind::kDevice ? Status{} : status_at(host);
    const bool exists = old.kind != Kind::kMissing;
    // A later part that is the destination itself was rewritten before its
    // turn came: DOS says so and drops it, and when it was the last part the
    // join gets no closing Ctrl-Z.
    std::vector<const SourceFile*> parts;
    bool appending = false;
    bool last_lost = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const bool is_old = exists && !files[i].device && status_at(files[i].host).id == old.id;
      if (is_old && i == 0) appending = true;
      shell_.say(files[i].shown);
      last_lost = is_old && i > 0;
      if (last_lost) {
        shell_.complain(msg::kContentLost);
        continue;
      }
      parts.push_back(&files[i]);
    }
    if (dest_.kind == DestinationKind::kDevice) {
      const File out = open_device(dest_.device);
      for (const SourceFile* f : parts) transfer_one(*f, out.handle());
      if (dest_.text) transfer_end(out.handle());
      copied_ = 1;
      return;
    }
    if (exists) check_replaceable(old);
    if (exists && !appending && !may_replace(shown)) return;
    write_joined(parts, host, exists, dest_.text && !last_lost);
    copied_ = 1;
  }

  // The sources one after the other into one new file, each opened in turn,
  // and a closing Ctrl-Z when `text_end`. A joined file is a new file: it
  // takes the time it was made.
  void write_joined(const std::vector<const SourceFile*>& parts, const Place& host, bool replacing,
                    bool text_end) const {
    try {
      NewFile out = NewFile::at(host, replacing);
      for (const SourceFile* f : parts) {
        Status st;
        const File in = open_source(*f, st);
        pump(Source{in.handle(), f->text}, out.handle());
      }
      if (text_end) write_end_of_text(out.handle());
      if (r_.verify) {
        Verifier v(out.handle());
        for (const SourceFile* f : parts) {
          Status st;
          const File in = open_source(*f, st);
          v.add(Source{in.handle(), f->text});
        }
        if (!v.finish(text_end)) stop_with(shell_, msg::kVerifyError);
      }
      out.commit(nullptr);
    } catch (const dos::DosError& e) {
      stop_with(shell_, e, msg::Context::kDestination);
    }
  }

  // A source onto a device as it is (no temporary file).
  void transfer_one(const SourceFile& f, dos::host::Handle out) const {
    Status st;
    const File in = open_source(f, st);
    try {
      pump(Source{in.handle(), f.text}, out);
    } catch (const dos::DosError& e) {
      stop_with(shell_, e, msg::Context::kDestination);
    }
  }

  void transfer_end(dos::host::Handle out) const {
    try {
      write_end_of_text(out);
    } catch (const dos::DosError& e) {
      stop_with(shell_, e, msg::Context::kDestination);
    }
  }

  void write_safely(const std::vector<Source>& sources, const Place& host, bool replacing, const Stamp* mtime) const {
    try {
      NewFile out = NewFile::at(host, replacing);
      for (const Source& s : sources) pump(s, out.handle());
      if (dest_.text) write_end_of_text(out.handle());
      if (r_.verify) {
        Verifier v(out.handle());
        for (const Source& src : sources) v.add(src);
        if (!v.finish(dest_.text)) stop_with(shell_, msg::kVerifyError);
      }
      out.commit(mtime);
    } catch (const dos::DosError& e) {
      stop_with(shell_, e, msg::Context::kDestination);
    }
  }

  Shell& shell_;
  const Request& r_;
  Destination dest_;
  std::optional<FolderIndex> index_;
  int copied_ = 0;
  ReplaceQuestion question_;
  bool first_missing_ = false;  // a join's first part, named without wildcards, is not there
};

}  // namespace

Outcome run_copy(Shell& shell, std::string_view tail) {
  const std::optional<Request> r = parse(shell, tail);
  if (!r) return Outcome::kFailed;
  Copier copier(shell, *r);
  bool ok = true;
  try {
    copier.run();
  } catch (const Stop&) {
    ok = false;
  }
  char line[48];
  std::snprintf(line, sizeof line, "%9d file(s) copied", copier.copied());
  shell.say(line);
  return ok ? Outcome::kOk : Outcome::kFailed;
}

}  // namespace cmd
