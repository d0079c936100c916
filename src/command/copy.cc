// COPY: one file, many files by a wildcard, or several joined with +.
//
// Sources are read binary (to their end) or as text (/A: up to the first
// Ctrl-Z); a text destination ends with one Ctrl-Z. Joining (+, or a wildcard
// onto one file name) reads text by default, a plain copy binary. Every file
// destination is written through a SafeFile (transfer.h): a failed or
// interrupted copy leaves the earlier destination as it was. COPY stops at
// the first failure and always ends with its count of files copied.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace fs = std::filesystem;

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
  fs::path host;
  std::optional<Text> device;
  bool text = false;
  int folder_fd = -1;  // the listed folder, open, so the file opens relative to it
};

// Descriptors of folders a COPY works in, closed when it ends.
class Folders {
 public:
  Folders() = default;
  Folders(const Folders&) = delete;
  Folders& operator=(const Folders&) = delete;
  ~Folders() {
    for (int fd : fds_) ::close(fd);
  }
  int open(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }

 private:
  std::vector<int> fds_;
};

enum class DestinationKind { kFolder, kFile, kPattern, kDevice, kFirstSource };

struct Destination {
  DestinationKind kind = DestinationKind::kFolder;
  Text shown;     // the full DOS name for questions
  fs::path host;  // the file (kFile) or the folder (kFolder, kPattern)
  Text pattern;   // the name part of kPattern
  Text device;
  bool text = false;
};

class Closer {
 public:
  explicit Closer(int fd) : fd_(fd) {}
  ~Closer() {
    if (fd_ >= 0) ::close(fd_);
  }
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;

 private:
  int fd_;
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

// The files of one source item, in the host's order.
std::vector<SourceFile> expand(const Shell& shell, const Item& item, bool text_default, Folders& folders) {
  const bool text = item.text.value_or(text_default);
  if (auto dev = device_name(item.name)) return {SourceFile{*dev, *dev, {}, dev, item.text.value_or(true)}};
  Text pattern = item.name;
  Text prefix = shown_prefix(item.name);
  try {
    if (!has_wildcards(name_part(pattern))) {
      const Located one = shell.locate(pattern);
      struct stat st {};
      if (!one.exists || ::stat(one.host.c_str(), &st) != 0)
        stop_with(shell, Text(msg::kFileNotFound) + " - " + upper(item.name));
      if (!S_ISDIR(st.st_mode))
        return {SourceFile{upper(item.name), Text(name_part(one.dos)), one.host, std::nullopt, text}};
      // A folder as a source stands for all of its files.
      pattern = one.dos + (one.dos.back() == '\\' ? "*.*" : "\\*.*");
      prefix = upper(item.name) + (item.name.back() == '\\' ? "" : "\\");
    }
    std::vector<SourceFile> files;
    Listing list = list_matching(shell, pattern);
    const int folder_fd = list.entries.size() > 1 ? folders.open(list.host_directory) : -1;
    for (Entry& e : list.entries)
      files.push_back(SourceFile{prefix + e.name, e.name, std::move(e.host), std::nullopt, text, folder_fd});
    return files;
  } catch (const dos::DosError& e) {
    stop_with(shell, e, msg::Context::kFile);
  }
}

bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
      if (!folder.exists || !is_folder(folder.host)) stop_with(shell, msg::kInvalidDirectory);
      d.kind = name.empty() ? DestinationKind::kFolder : DestinationKind::kPattern;
      d.host = folder.host;
      d.shown = folder.dos;
      d.pattern = upper(name);
      return d;
    }
    const Located target = shell.locate(item.name);
    d.host = target.host;
    d.shown = target.dos;
    d.kind = target.exists && is_folder(target.host) ? DestinationKind::kFolder : DestinationKind::kFile;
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
  Copier(Shell& shell, const Request& r) : shell_(shell), r_(r) {}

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
      std::vector<SourceFile> more = expand(shell_, s, join, folders_);
      listed = listed || more.size() != 1 || has_wildcards(name_part(s.name)) || more[0].shown != upper(s.name);
      for (SourceFile& f : more) files.push_back(std::move(f));
    }
    if (files.empty()) stop_with(shell_, Text(msg::kFileNotFound) + " - " + upper(r_.sources.front().name));
    dest_ = locate_destination(shell_, r_, join);
    if (join) return join_files(files);
    if (dest_.kind == DestinationKind::kFolder || dest_.kind == DestinationKind::kPattern) {
      index_.emplace(dest_.host);
      if (files.size() > 1) dest_fd_ = folders_.open(dest_.host);
    }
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
      return l.exists && is_folder(l.host);
    } catch (const dos::DosError&) {
      return false;
    }
  }

  struct Target {
    fs::path host;
    Text shown;
    bool absent = false;  // known not to be there: no need to ask the host
  };

  // The host path and DOS name of the destination for one source.
  Target target_for(const SourceFile& f) const {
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
      if (!taken.insert(upper(t.host.filename().native())).second) return false;
      names.push_back(t.host.filename().native());
      jobs.push_back(NewCopy{f.host, f.folder_fd, std::move(t.host), dest_fd_});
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
  bool may_replace(const Text& shown) {
    if (!r_.prompt || all_) return true;
    for (;;) {
      const std::optional<char> a = shell_.ask("Overwrite " + shown + " (Yes/No/All)?");
      if (!a || *a == 'Y') return true;  // no answer to be had: overwrite, as a batch does
      if (*a == 'N') return false;
      if (*a == 'A') return all_ = true;
    }
  }

  int open_source(const SourceFile& f, struct stat& st) const {
    if (f.device) {
      if (*f.device == "CON") return ::dup(shell_.in);
      if (*f.device == "NUL") return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      stop_with(shell_, msg::kDeviceUnavailable);
    }
    const int fd = f.folder_fd >= 0 ? ::openat(f.folder_fd, f.host.filename().c_str(), O_RDONLY | O_CLOEXEC)
                                     : ::open(f.host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) stop_with(shell_, dos::DosError(msg::dos_error_of_errno(errno)), msg::Context::kFile);
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      stop_with(shell_, msg::kAccessDenied);
    }
    return fd;
  }

  int open_device(std::string_view device) const {
    if (device == "NUL") return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (device == "CON") return ::dup(shell_.out);
    stop_with(shell_, msg::kDeviceUnavailable);
  }

  void copy_one(const SourceFile& f) {
    if (dest_.kind == DestinationKind::kDevice) {
      const int out = open_device(dest_.device);
      Closer close_out(out);
      transfer_one(f, out);
      if (dest_.text) transfer_end(out);
      ++copied_;
      return;
    }
    struct stat src {};
    const int in = open_source(f, src);
    Closer close_in(in);
    const auto [host, shown, absent] = target_for(f);
    struct stat old {};
    const bool exists = !absent && ::stat(host.c_str(), &old) == 0;
    if (src.st_size > (1 << 20)) shell_.flush();  // the name shows before a long copy
    if (exists && !f.device && old.st_dev == src.st_dev && old.st_ino == src.st_ino)
      stop_with(shell_, msg::kCopiedOntoItself);
    if (exists && S_ISDIR(old.st_mode)) stop_with(shell_, msg::kAccessDenied);
    if (exists && (old.st_mode & S_IWUSR) == 0) stop_with(shell_, msg::kAccessDenied);
    if (exists && !may_replace(shown)) return;
    const long long size = !f.device && S_ISREG(src.st_mode) ? static_cast<long long>(src.st_size) : -1;
    write_safely({Source{in, f.text, size}}, host, exists ? &old : nullptr, f.device ? nullptr : &src.st_mtim,
                 dest_fd_);
    if (index_) index_->add(host.filename().native());
    ++copied_;
  }

  void join_files(const std::vector<SourceFile>& files) {
    const SourceFile& first = files.front();
    fs::path host = dest_.host;
    Text shown = dest_.shown;
    if (dest_.kind == DestinationKind::kFirstSource) {
      if (first.device) stop_with(shell_, msg::kCopiedOntoItself);
      host = first.host;
      shown = first.shown;
    } else if (dest_.kind == DestinationKind::kFolder || dest_.kind == DestinationKind::kPattern) {
      index_.emplace(dest_.host);
      const Target t = target_for(first);
      host = t.host;
      shown = t.shown;
    }
    struct stat old {};
    const bool exists = dest_.kind != DestinationKind::kDevice && ::stat(host.c_str(), &old) == 0;
    // The destination among later matches would be read into itself: it is left out.
    std::vector<const SourceFile*> parts;
    bool appending = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
      struct stat st {};
      const bool is_old = exists && !files[i].device && ::stat(files[i].host.c_str(), &st) == 0 &&
                          st.st_dev == old.st_dev && st.st_ino == old.st_ino;
      if (is_old && i == 0) appending = true;
      if (is_old && i > 0) continue;
      shell_.say(files[i].shown);
      parts.push_back(&files[i]);
    }
    if (dest_.kind == DestinationKind::kDevice) {
      const int out = open_device(dest_.device);
      Closer close_out(out);
      for (const SourceFile* f : parts) transfer_one(*f, out);
      if (dest_.text) transfer_end(out);
      copied_ = 1;
      return;
    }
    if (exists && S_ISDIR(old.st_mode)) stop_with(shell_, msg::kAccessDenied);
    if (exists && (old.st_mode & S_IWUSR) == 0) stop_with(shell_, msg::kAccessDenied);
    if (exists && !appending && !may_replace(shown)) return;
    write_joined(parts, host, exists ? &old : nullptr);
    copied_ = 1;
  }

  // The sources one after the other into one new file, each opened in turn.
  // A joined file is a new file: it takes the time it was made.
  void write_joined(const std::vector<const SourceFile*>& parts, const fs::path& host, const struct stat* old) const {
    try {
      SafeFile out = SafeFile::beside(host, old);
      for (const SourceFile* f : parts) {
        struct stat st {};
        const int in = open_source(*f, st);
        Closer close_in(in);
        pump(Source{in, f->text}, out.fd());
      }
      if (dest_.text) write_end_of_text(out.fd());
      if (r_.verify) {
        Verifier v(out.fd());
        for (const SourceFile* f : parts) {
          struct stat st {};
          const int in = open_source(*f, st);
          Closer close_in(in);
          v.add(Source{in, f->text});
        }
        if (!v.finish(dest_.text)) stop_with(shell_, msg::kVerifyError);
      }
      out.commit(nullptr);
    } catch (const dos::DosError& e) {
      stop_with(shell_, e, msg::Context::kDestination);
    }
  }

  // A source onto a device as it is (no temporary file).
  void transfer_one(const SourceFile& f, int out) const {
    struct stat st {};
    const int in = open_source(f, st);
    Closer close_in(in);
    try {
      pump(Source{in, f.text}, out);
    } catch (const dos::DosError& e) {
      stop_with(shell_, e, msg::Context::kDestination);
    }
  }

  void transfer_end(int out) const {
    try {
      write_end_of_text(out);
    } catch (const dos::DosError& e) {
      stop_with(shell_, e, msg::Context::kDestination);
    }
  }

  void write_safely(const std::vector<Source>& sources, const fs::path& host, const struct stat* old,
                    const struct timespec* mtime, int folder_fd = -1) const {
    try {
      SafeFile out = SafeFile::beside(host, old, folder_fd);
      for (const Source& s : sources) pump(s, out.fd());
      if (dest_.text) write_end_of_text(out.fd());
      if (r_.verify) {
        Verifier v(out.fd());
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
  Folders folders_;
  int dest_fd_ = -1;  // the destination folder, open, when many files go there
  int copied_ = 0;
  bool all_ = false;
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
