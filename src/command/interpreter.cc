#include "command/interpreter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "command/batch_file.h"
#include "command/environment.h"
#include "command/listing.h"
#include "command/parser.h"
#include "command/progress.h"
#include "platform/error.h"
#include "platform/host_fs.h"

namespace cmd {

namespace {

using dos::host::File;
using dos::host::Kind;


constexpr int kMaxCallDepth = 32;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view skip_delimiters(std::string_view s) {
  while (!s.empty() && is_delimiter(s.front())) s.remove_prefix(1);
  return s;
}

// The first word of s (quotation marks keep delimiters inside); s moves past it.
Text take_word(std::string_view& s) {
  s = skip_delimiters(s);
  Text w;
  bool quoted = false;
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    if (s[i] == '"') quoted = !quoted;
    else if (!quoted && is_delimiter(s[i])) break;
    w += s[i];
  }
  s.remove_prefix(i);
  return w;
}

bool ends_with_bat(std::string_view name) { return name.size() > 4 && same_text(name.substr(name.size() - 4), ".BAT"); }

// A line counts against a run's budget once for every this many bytes of the
// file it spans, so that the reading a run may do is bounded with its lines.
constexpr std::uint64_t kBytesPerCountedLine = 512;

// A run for korvane stops between two lines once a stop has come (host_fs.h,
// defer_interrupts): true, and the run is ending, when that is now.
bool stop_here(Shell& shell) {
  if (!dos::host::stop_noted()) return false;
  shell.stopped = true;
  shell.exiting = true;
  return true;
}

// Counts a line read from a batch file against the run's budget; false, once
// the budget is spent: the run then ends, with its message shown once.
bool count_line(Shell& shell, std::uint64_t bytes) {
  if (shell.line_budget == 0) return true;
  if (!shell.budget_spent) {
    shell.lines_read += std::max<std::uint64_t>(1, (bytes + kBytesPerCountedLine - 1) / kBytesPerCountedLine);
    if (shell.lines_read <= shell.line_budget) return true;
    shell.budget_spent = true;
    shell.complain(Text(msg::kLineBudgetSpent).append(" (").append(std::to_string(shell.line_budget)).append(" lines)"));
  }
  shell.exiting = true;
  return false;
}

// The batch file named by a command word, when there is one.
std::optional<BatchFile> find_batch(const Shell& shell, std::string_view word) {
  if (word.empty()) return std::nullopt;
  if (word.front() == '/') {
    if (!ends_with_bat(word)) return std::nullopt;
    BatchFile b{std::nullopt, std::filesystem::path(std::string(word))};
    if (!batch_readable(b)) return std::nullopt;  // a name that is no readable file is no batch
    return b;
  }
  const std::string_view name = name_part(word);
  Text candidate(word);
  if (name.find('.') == std::string_view::npos) candidate += ".BAT";
  else if (!ends_with_bat(name)) return std::nullopt;
  try {
    const Located l = shell.locate(candidate);
    if (l.kind == Kind::kFile) return BatchFile{l.host, {}};
  } catch (const dos::DosError&) {
  }
  return std::nullopt;
}

// A batch a command names: where the name says, else, for a bare name, in
// each folder PATH lists, in its order, as DOS looks for a command.
std::optional<BatchFile> find_command_batch(const Shell& shell, std::string_view word) {
  if (auto here = find_batch(shell, word)) return here;
  const std::optional<Text> path = dos_environment().value("PATH");
  if (!path || word.find_first_of("\\:/") != std::string_view::npos) return std::nullopt;
  std::string_view rest = *path;
  while (!rest.empty()) {
    const std::size_t semicolon = rest.find(';');
    const Text entry = dos::trim(rest.substr(0, semicolon));
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    if (entry.empty()) continue;
    const bool joined = entry.back() == '\\' || entry.back() == ':';
    if (auto found = find_batch(shell, entry + (joined ? "" : "\\") + Text(word))) return found;
  }
  return std::nullopt;
}

std::vector<Text> batch_args(std::string_view word, std::string_view tail) {
  std::vector<Text> args{Text(word)};
  for (;;) {
    Text w = take_word(tail);
    if (w.empty()) break;
    args.push_back(std::move(w));
  }
  return args;
}

void run_frame(Shell& shell, BatchFrame& frame);

// Runs a batch in a frame of its own (CALL, or the first batch of a run). It
// starts with the echo state of the line that started it and gives that state
// back at its end: a CALLed batch that turns ECHO ON leaves its caller's
// ECHO OFF in force once it returns, as DOS keeps it for each batch.
void run_new_frame(Shell& shell, BatchFrame& frame) {
  if (shell.call_depth >= kMaxCallDepth) {
    shell.complain(msg::kNestingTooDeep);
    return;
  }
  const bool caller_echo = shell.echo;
  ++shell.call_depth;
  run_frame(shell, frame);
  --shell.call_depth;
  shell.echo = caller_echo;
}

// Starts a batch named by a command: a new frame at the top or for CALL,
// otherwise (DOS chaining) the running batch is replaced and never resumed.
// A new frame started by a command of a line waits until that command's
// redirections are undone (run_called_batches).
Outcome start_batch(Shell& shell, const BatchFile& host, std::vector<Text> args, bool call) {
  if (!batch_readable(host)) {
    shell.complain(msg::kBatchMissing);
    return Outcome::kFailed;
  }
  if (shell.batch != nullptr && !call) {
    *shell.batch = BatchFrame{host, 0, std::move(args), 0, false};
    return Outcome::kNeutral;
  }
  BatchFrame frame{host, 0, std::move(args), 0, false};
  if (shell.in_command) {
    shell.called.push_back(std::move(frame));
    return Outcome::kNeutral;
  }
  run_new_frame(shell, frame);
  return Outcome::kNeutral;
}

// The batches the command just ended started, one after the other. DOS sets
// a batch up and reads its lines only once the command that named it is over,
// so the redirections and pipe of that line bind the command alone:
// `CALL X.BAT >F` leaves F empty and X's output goes to the console.
void run_called_batches(Shell& shell) {
  std::vector<BatchFrame> called = std::move(shell.called);
  shell.called.clear();
  for (BatchFrame& frame : called) {
    if (shell.exiting) break;
    run_new_frame(shell, frame);
  }
}

std::optional<Text> expand_lookup(std::string_view name) { return dos_environment().value(name); }

// One line of a batch file, from reading to running.
void run_batch_line(Shell& shell, const Text& raw) {
  const std::string_view start = skip_blanks(raw);
  if (start.empty() || start.front() == ':') return;
  std::vector<Text> args;
  const BatchFrame& f = *shell.batch;
  for (std::size_t i = f.shift; i < f.args.size(); ++i) args.push_back(f.args[i]);
  const Text expanded = expand_variables(raw, expand_lookup, args);
  std::string_view line = skip_blanks(expanded);
  bool silent = false;
  while (!line.empty() && line.front() == '@') {
    silent = true;
    line = skip_blanks(line.substr(1));
  }
  if (line.empty()) return;
  if (shell.echo && !silent) shell.say(Text(1, '\n').append(shell.prompt()).append(line));
  if (raw.size() > kMaxLine || expanded.size() > kMaxLine) {
    shell.complain(msg::kLineTooLong);
    return;
  }
  run_line(shell, line);
}

// The lines of a batch, read one at a time from where the last one ended.
// The lines of korvane's batch read for the first time are the request's
// own: they run whole, outside the budget, and each is recorded as done
// before the next one starts (progress.h).
void run_frame(Shell& shell, BatchFrame& frame) {
  BatchFrame* const outer = shell.batch;
  shell.batch = &frame;
  while (!shell.exiting && !frame.ended) {
    if (stop_here(shell)) {
      if (frame.progress) frame.progress->stopped(shell, frame.next);
      break;
    }
    const BatchLine line = read_batch_line(frame.file, frame.next, kBatchLineLimit);
    if (line.status == BatchLine::Status::kMissing) {
      shell.complain(msg::kBatchMissing);
      if (outer == nullptr && shell.line_budget != 0) shell.batch_lost = true;
      // The lines of korvane's batch before it are done: a later run of the
      // batch written anew goes on here.
      if (frame.progress) frame.progress->stopped(shell, frame.next);
      break;
    }
    const bool own = frame.progress != nullptr && frame.next >= frame.read_to;
    if (line.status == BatchLine::Status::kEnd || (!own && !count_line(shell, line.next - frame.next))) break;
    if (own) {
      frame.progress->line_starts(shell, frame.next, line);
      frame.read_to = line.next;
    }
    frame.next = line.next;
    run_batch_line(shell, line.text);
    if (own && frame.progress != nullptr && frame.progress->ends_unfinished(shell)) shell.exiting = true;
  }
  shell.batch = outer;
}

// korvane's batch: it goes on where an earlier run of it stopped, and its
// end is recorded when it comes to it (progress.h).
void run_korvane_batch(Shell& shell, const BatchFile& batch, const Text& name) {
  if (!batch_readable(batch)) {
    shell.complain(msg::kBatchMissing);
    shell.batch_lost = true;
    return;
  }
  Progress progress(batch);
  BatchFrame frame{batch, 0, {name}, 0, false};
  frame.next = frame.read_to = progress.resume(shell);
  frame.progress = &progress;
  ++shell.call_depth;
  run_frame(shell, frame);
  --shell.call_depth;
  if (!shell.stopped && !shell.batch_lost && !shell.unfinished && !output_left_unfinished()) progress.finish();
}

// An opened redirection target. Output into a new or replaced file goes to a
// NewFile, named (flushed first) only once the command has ended and every
// byte was taken: a command whose output did not fit leaves the earlier file
// as it was. Appending writes the file in place and flushes it at the end;
// an append that did not fit is taken back to the length the file had.
struct Redirected {
  File file;                                // input, a device, or an appended file
  std::optional<dos::host::NewFile> fresh;  // a file being made
  bool appended = false;                    // `file` is a drive's file written in place
  std::uint64_t appended_at = 0;            // where the appended output begins
  bool end_mark_cut = false;                // a closing Ctrl-Z was written over
  dos::host::Handle handle() const { return fresh ? fresh->handle() : file.handle(); }
};

// Opens a redirection target; nullopt after a message when it cannot be had.
std::optional<Redirected> open_redirection(const Shell& shell, const Text& target, bool output, bool append) {
  const msg::Context context = output ? msg::Context::kDestination : msg::Context::kFile;
  try {
    if (auto dev = device_name(target)) {
      if (*dev == "NUL") return Redirected{dos::host::open_null(output), std::nullopt};
      if (*dev == "CON") return Redirected{File(dos::host::duplicate(output ? shell.console_out : shell.console_in)), std::nullopt};
      shell.complain(msg::kDeviceUnavailable);
      return std::nullopt;
    }
    const Located l = shell.locate(target);
    // A folder, FIFO, socket or device node is no file to redirect to or from.
    if (l.kind == Kind::kFolder || l.kind == Kind::kOther) {
      shell.complain(msg::kAccessDenied);
      return std::nullopt;
    }
    if (!output) {
      if (!l.exists) {
        shell.complain(msg::kFileNotFound);
        return std::nullopt;
      }
      return Redirected{dos::host::open_read(l.host), std::nullopt};
    }
    if (append && l.exists) {
      dos::host::Status st;
      File f = dos::host::open_append(l.host, &st);
      // A text file's closing Ctrl-Z is written over, as DOS appends.
      char last = 0;
      if (st.size > 0 && dos::host::seek_to(f.handle(), st.size - 1) &&
          dos::host::read_some(f.handle(), &last, 1) == 1 && last == 26)
        dos::host::cut_to(f.handle(), st.size - 1);
      const std::uint64_t at = last == 26 ? st.size - 1 : st.size;
      if (!dos::host::seek_to(f.handle(), at)) dos::raise(dos::err::kDeviceFault);
      return Redirected{std::move(f), std::nullopt, true, at, last == 26};
    }
    if (l.exists && dos::host::status_of(l.host).read_only) {
      shell.complain(msg::kAccessDenied);
      return std::nullopt;
    }
    return Redirected{File(), dos::host::NewFile::at(l.host, l.exists)};
  } catch (const dos::DosError& e) {
    report(shell, e, context);
    return std::nullopt;
  }
}

// Cuts an appended file back to what it was before the command (its closing
// Ctrl-Z put back): a request kept for a later round appends its output once,
// not a part of it and then the whole. The cut frees what the part took, so
// the one byte of the mark fits again.
void take_back_append(const Redirected& r) noexcept {
  const dos::host::Handle h = r.file.handle();
  try {
    dos::host::cut_to(h, r.appended_at);
    if (r.end_mark_cut && dos::host::seek_to(h, r.appended_at)) dos::host::write_fully(h, "\x1a", 1);
    dos::host::flush_data(h);
  } catch (const dos::DosError&) {
    // The failure the user is told of is the first one, already on its way.
  }
}

// Puts the output of a finished command in place; says why when the file
// could not be made whole (the earlier file then stays as it was).
void finish_output(const Shell& shell, Redirected& r, const OutputFailures& before) {
  const OutputFailures after = output_failures();
  try {
    if (after.count != before.count) dos::raise(after.last);
    if (r.fresh) r.fresh->commit(nullptr);
    else if (r.appended) dos::host::flush_data(r.file.handle());
  } catch (const dos::DosError& e) {
    r.fresh.reset();
    if (r.appended) take_back_append(r);
    report(shell, e, msg::Context::kDestination);
  }
}

// One part of a pipe, with its own redirections over `in` and `out`. No
// outcome of a command changes ERRORLEVEL: DOS's own commands leave it be.
void run_segment(Shell& shell, std::string_view segment, int in, int out) {
  const Redirections r = split_redirections(segment);
  if (r.missing_target) {
    shell.complain(msg::kSyntaxError);
    return;
  }
  std::optional<Redirected> opened_in, opened_out;
  if (r.input && !(opened_in = open_redirection(shell, *r.input, false, false))) return;
  if (r.output && !(opened_out = open_redirection(shell, *r.output, true, r.append))) return;
  const int saved_in = shell.in, saved_out = shell.out;
  const bool saved_to_file = shell.out_to_file;
  shell.in = opened_in ? opened_in->handle() : in;
  shell.out = opened_out ? opened_out->handle() : out;
  // Lines go into a file with CR LF: a redirection to anything but the
  // console, and a pipe (DOS passes it through a file). Otherwise the
  // channel the line had stays, with its line ends.
  if (opened_out) shell.out_to_file = device_name(*r.output) != "CON";
  else if (out != saved_out) shell.out_to_file = true;
  const OutputFailures before = output_failures();
  const bool outer_command = shell.in_command;
  shell.in_command = true;
  run_command(shell, r.command);
  shell.in_command = outer_command;
  shell.flush();
  shell.in = saved_in;
  shell.out = saved_out;
  shell.out_to_file = saved_to_file;
  if (opened_out) finish_output(shell, *opened_out, before);
  // The names the command made are on stable storage before the next one runs.
  try {
    dos::host::flush_folders();
  } catch (const dos::DosError& e) {
    report(shell, e, msg::Context::kDestination);
  }
  run_called_batches(shell);
}

// IF EXIST finds what the DOS file search finds: ordinary files only, never a
// folder. A device (NUL, CON, PRN...) is found in every folder that exists,
// so DIR\NUL is how a batch asks whether the folder DIR is there.
bool exists_for_if(const Shell& shell, const Text& name) {
  try {
    if (device_name(name)) {
      Text dir(directory_part(name));
      if (dir.empty()) dir.push_back('.');
      else if (dir.size() > 1 && dir.back() == '\\' && dir[dir.size() - 2] != ':') dir.pop_back();
      return shell.locate(dir).is_directory;
    }
    return !list_matching(shell, name).entries.empty();
  } catch (const dos::DosError&) {
    return false;
  }
}

// The text of a FOR set item after its wildcards are put in.
std::vector<Text> for_items(const Shell& shell, std::string_view set) {
  std::vector<Text> items;
  for (;;) {
    const Text w = take_word(set);
    if (w.empty()) break;
    if (!has_wildcards(name_part(w))) {
      items.push_back(w);
      continue;
    }
    try {
      const Text prefix = upper(directory_part(w));
      for (const Entry& e : list_matching(shell, w).entries) items.push_back(prefix + e.name);
    } catch (const dos::DosError&) {
    }
  }
  return items;
}

Outcome run_for(Shell& shell, std::string_view tail) {
  std::string_view s = skip_delimiters(tail);
  const Text var = take_word(s);
  const Text in = take_word(s);
  s = skip_delimiters(s);
  if (var.size() != 2 || var[0] != '%' || !same_text(in, "IN") || s.empty() || s.front() != '(') {
    shell.complain(msg::kSyntaxError);
    return Outcome::kFailed;
  }
  const std::size_t close = s.find(')');
  if (close == std::string_view::npos) {
    shell.complain(msg::kSyntaxError);
    return Outcome::kFailed;
  }
  const std::string_view set = s.substr(1, close - 1);
  s.remove_prefix(close + 1);
  const Text doword = take_word(s);
  const std::string_view command = skip_delimiters(s);
  if (!same_text(doword, "DO") || command.empty()) {
    shell.complain(msg::kSyntaxError);
    return Outcome::kFailed;
  }
  Outcome last = Outcome::kNeutral;
  for (const Text& item : for_items(shell, set)) {
    // Each command a FOR carries out counts as a line of the run's budget,
    // and a stop comes between two of them.
    if (shell.batch != nullptr && !count_line(shell, 0)) break;
    if (stop_here(shell)) break;
    Text line;
    for (std::size_t i = 0; i < command.size(); ++i) {
      if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == var[1]) {
        line += item;
        ++i;
      } else {
        line += command[i];
      }
    }
    last = run_command(shell, line);
    if (shell.exiting) break;
  }
  return last;
}

Outcome run_cls(Shell& shell, std::string_view) {
  if (dos::host::is_terminal(shell.out)) shell.write_out("\x1b[H\x1b[2J");
  return Outcome::kNeutral;
}

struct BuiltinEntry {
  std::string_view name;
  Builtin run;
};

constexpr std::array<BuiltinEntry, 28> kBuiltinTable{{
    {"CALL", run_call},   {"CD", run_cd},     {"CHDIR", run_cd},    {"CLS", run_cls},       {"COPY", run_copy},
    {"DEL", run_del},     {"DIR", run_dir},   {"ECHO", run_echo},   {"ERASE", run_del},     {"EXIT", run_exit},
    {"FOR", run_for},     {"GOTO", run_goto}, {"IF", run_if},       {"MD", run_md},         {"MKDIR", run_md},
    {"MOVE", run_move},   {"PATH", run_path}, {"PAUSE", run_pause}, {"PROMPT", run_prompt}, {"RD", run_rd},
    {"REM", run_rem},     {"REN", run_ren},   {"RENAME", run_ren},  {"RMDIR", run_rd},      {"SET", run_set},
    {"SHIFT", run_shift}, {"TYPE", run_type}, {"VER", run_ver},
}};

}  // namespace

Builtin find_builtin(std::string_view word) {
  for (const BuiltinEntry& e : kBuiltinTable)
    if (e.name == word) return e.run;
  return nullptr;
}

// The characters that may be written glued to a command's name (ECHO. CD\).
bool glues_to_builtin(char c) { return c == '.' || c == '\\' || c == ':' || c == '['; }

std::string_view builtin_glued_in(std::string_view word) {
  for (const BuiltinEntry& e : kBuiltinTable)
    if (word.size() > e.name.size() && word.substr(0, e.name.size()) == e.name && glues_to_builtin(word[e.name.size()]))
      return e.name;
  return {};
}

Outcome run_echo(Shell& shell, std::string_view tail) {
  const std::string_view rest = tail.empty() ? tail : tail.substr(1);
  if (!tail.empty() && std::string_view(".:/\\[+(").find(tail.front()) != std::string_view::npos) {
    shell.say(rest);  // ECHO. ECHO: and the like: an empty line or the text glued on
    return Outcome::kNeutral;
  }
  if (!tail.empty() && !is_delimiter(tail.front())) {
    shell.say(tail);
    return Outcome::kNeutral;
  }
  const Text word = upper(dos::trim(rest));
  if (word == "ON" || word == "OFF") {
    shell.echo = word == "ON";
  } else if (word.empty()) {
    shell.say(shell.echo ? "ECHO is on" : "ECHO is off");
  } else {
    shell.say(rest);
  }
  return Outcome::kNeutral;
}

Outcome run_rem(Shell&, std::string_view) { return Outcome::kNeutral; }

Outcome run_set(Shell& shell, std::string_view tail) {
  const std::string_view t = skip_blanks(tail);
  if (t.empty()) {
    for (const Text& v : dos_environment().listing()) shell.say(v);
    return Outcome::kNeutral;
  }
  const std::size_t eq = t.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    shell.complain(msg::kSyntaxError);
    return Outcome::kFailed;
  }
  if (!dos_environment().set(t.substr(0, eq), t.substr(eq + 1))) {
    shell.complain(msg::kOutOfEnvironment);
    return Outcome::kFailed;
  }
  return Outcome::kNeutral;
}

Outcome run_if(Shell& shell, std::string_view tail) {
  std::string_view s = tail;
  std::string_view before_word = skip_delimiters(s);
  Text word = take_word(s);
  bool negate = false;
  if (same_text(word, "NOT")) {
    negate = true;
    before_word = skip_delimiters(s);
    word = take_word(s);
  }
  bool condition = false;
  if (same_text(word, "ERRORLEVEL")) {
    const Text n = take_word(s);
    if (n.empty() || n.find_first_not_of("0123456789") != Text::npos || n.size() > 5) {
      shell.complain(msg::kSyntaxError);
      return Outcome::kFailed;
    }
    condition = shell.errorlevel >= std::atoi(n.c_str());
  } else if (same_text(word, "EXIST")) {
    const Text name = take_word(s);
    if (name.empty()) {
      shell.complain(msg::kSyntaxError);
      return Outcome::kFailed;
    }
    condition = exists_for_if(shell, name);
  } else {
    const std::size_t eq = before_word.find("==");
    if (eq == std::string_view::npos) {
      shell.complain(msg::kSyntaxError);
      return Outcome::kFailed;
    }
    const Text left = dos::trim(before_word.substr(0, eq));
    s = before_word.substr(eq + 2);
    s = skip_blanks(s);
    const Text right = take_word(s);
    condition = left == right;
  }
  const std::string_view command = skip_delimiters(s);
  if (command.empty()) {
    shell.complain(msg::kSyntaxError);
    return Outcome::kFailed;
  }
  if (condition == negate) return Outcome::kNeutral;
  return run_command(shell, command);
}

Outcome run_goto(Shell& shell, std::string_view tail) {
  if (shell.batch == nullptr) return Outcome::kNeutral;
  std::string_view s = skip_delimiters(tail);
  while (!s.empty() && s.front() == ':') s.remove_prefix(1);
  const Text label = upper(take_word(s)).substr(0, 8);
  BatchFrame& f = *shell.batch;
  // The label is searched from the top of the file, a line at a time; the
  // lines looked through count against the run's budget like any others.
  for (std::uint64_t at = 0; !label.empty();) {
    const BatchLine l = read_batch_line(f.file, at, kBatchLineLimit);
    if (l.status != BatchLine::Status::kLine) break;
    if (!count_line(shell, l.next - at)) return Outcome::kNeutral;
    at = l.next;
    std::string_view line = skip_blanks(l.text);
    if (line.empty() || line.front() != ':') continue;
    line.remove_prefix(1);
    if (upper(take_word(line)).substr(0, 8) == label) {
      f.next = at;
      return Outcome::kNeutral;
    }
  }
  shell.complain(msg::kLabelNotFound);
  f.ended = true;
  return Outcome::kFailed;
}

// EXIT takes no number, as on DOS: words after it are passed over, and the
// exit status stays what korvane-cmd(1) says it is.
Outcome run_exit(Shell& shell, std::string_view) {
  shell.exiting = true;
  return Outcome::kNeutral;
}

Outcome run_shift(Shell& shell, std::string_view) {
  if (shell.batch != nullptr && shell.batch->shift < shell.batch->args.size()) ++shell.batch->shift;
  return Outcome::kNeutral;
}

Outcome run_call(Shell& shell, std::string_view tail) {
  const CommandWord cw = split_command(tail);
  if (cw.word.empty()) return Outcome::kNeutral;
  if (auto host = find_command_batch(shell, cw.word)) return start_batch(shell, *host, batch_args(cw.word, cw.tail), true);
  return run_command(shell, tail);
}

Outcome run_pause(Shell& shell, std::string_view) {
  shell.ask(msg::kPressAnyKey);
  return Outcome::kNeutral;
}

Outcome run_ver(Shell& shell, std::string_view) {
  shell.say("\n" + Text(msg::kVersionText) + "\n");
  return Outcome::kNeutral;
}

Outcome run_command(Shell& shell, std::string_view command) {
  const CommandWord cw = split_command(command);
  if (cw.word.empty()) return Outcome::kNeutral;
  const Text word = upper(cw.word);
  if (word.size() == 2 && word[1] == ':' && std::isalpha(static_cast<unsigned char>(word[0])))
    return change_drive(shell, word[0]);
  if (Builtin b = find_builtin(word)) return b(shell, cw.tail);
  if (auto host = find_command_batch(shell, cw.word)) return start_batch(shell, *host, batch_args(cw.word, cw.tail), false);
  shell.complain(msg::kBadCommand);
  return Outcome::kFailed;
}

void run_line(Shell& shell, std::string_view line) {
  if (same_text(split_command(line).word, "REM")) return;  // a remark pipes and redirects nothing
  const std::vector<Text> parts = split_pipes(line);
  int in = shell.in;
  File previous;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    int out = shell.out;
    File captured;
    // A pipe passes one command's output to the next through a file in
    // memory, one after the other, as DOS does with its temporary files.
    if (i + 1 < parts.size()) {
      try {
        captured = dos::host::make_scratch();
      } catch (const dos::DosError&) {
        shell.complain(msg::kDiskFull);
        break;
      }
      out = captured.handle();
    }
    run_segment(shell, parts[i], in, out);
    previous = std::move(captured);
    if (previous.is_open()) {
      // A scratch file in memory can always go back to its start.
      (void)dos::host::seek_to(previous.handle(), 0);
      in = previous.handle();
    }
    if (shell.exiting) break;
  }
}

void run_command_line(Shell& shell, std::string_view text) {
  // A run for korvane: the text is the path of its batch file, taken whole,
  // so that no name can make it another command or another file.
  if (shell.line_budget != 0) {
    if (auto host = ends_with_bat(text) ? find_batch(shell, text) : std::nullopt) {
      run_korvane_batch(shell, *host, Text(text));
      return;
    }
    shell.complain(msg::kBadCommand);
    shell.batch_lost = true;
    return;
  }
  const std::string_view t = skip_blanks(text);
  // A host path names a batch file only; it is never run as a program. It
  // is no DOS command line, so the DOS line length does not bind it.
  if (!t.empty() && t.front() == '/') {
    std::string_view rest = t;
    Text word;
    while (!rest.empty() && !is_blank(rest.front())) {
      word += rest.front();
      rest.remove_prefix(1);
    }
    if (auto host = find_batch(shell, word)) {
      start_batch(shell, *host, batch_args(word, rest), false);
      return;
    }
    shell.complain(msg::kBadCommand);
    return;
  }
  if (t.size() > kMaxLine) {
    shell.complain(msg::kLineTooLong);
    return;
  }
  run_line(shell, t);
}

}  // namespace cmd
