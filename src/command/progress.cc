#include "command/progress.h"

#include <algorithm>
#include <array>

#include "command/parser.h"
#include "command/shell.h"
#include "platform/error.h"

namespace cmd {

namespace {

// A destination of the run was left unmade or short: the run is kept.
bool left_unfinished(const Shell& shell) { return shell.unfinished || output_left_unfinished(); }

// Commands whose effects stand once they ran, and that change nothing the
// lines after them depend on: a resume may pass them over.
constexpr std::array<std::string_view, 15> kPassedOver{"COPY",   "DEL",    "ERASE", "MD",   "MKDIR",
                                                       "RD",     "RMDIR",  "REN",   "RENAME", "MOVE",
                                                       "TYPE",   "DIR",    "REM",   "VER",  "CLS"};

bool blank(char c) { return c == ' ' || c == '\t'; }

// One command of a line, its redirections taken out.
bool command_passes_over(std::string_view command, bool& echo) {
  const CommandWord cw = split_command(command);
  if (cw.word.empty()) return true;
  const Text word = upper(cw.word);
  if (word == "ECHO") {
    // ECHO ON and ECHO OFF, as ECHO reads them; any other ECHO only shows text.
    const std::string_view tail = cw.tail;
    if (tail.size() > 1 && is_delimiter(tail.front())) {
      const Text setting = upper(dos::trim(tail.substr(1)));
      if (setting == "ON") echo = true;
      if (setting == "OFF") echo = false;
    }
    return true;
  }
  return std::find(kPassedOver.begin(), kPassedOver.end(), word) != kPassedOver.end();
}

// A line that does nothing when run again: a blank line, a remark, or ECHO
// ON or OFF alone (korvane's "@echo off"). A boundary after such lines only
// is not written: a resume before them runs them again, to the same end.
bool runs_again_freely(std::string_view line) {
  std::string_view s = line;
  while (!s.empty() && (s.front() == '@' || blank(s.front()))) s.remove_prefix(1);
  if (s.empty()) return true;
  const CommandWord cw = split_command(s);
  if (same_text(cw.word, "REM")) return true;
  if (!same_text(cw.word, "ECHO") || cw.tail.size() < 2 || !is_delimiter(cw.tail.front())) return false;
  const Text setting = upper(dos::trim(cw.tail.substr(1)));
  return setting == "ON" || setting == "OFF";
}

}  // namespace

std::uint64_t line_digest(std::uint64_t digest, std::string_view text, std::uint64_t next) {
  for (const unsigned char c : text) digest = (digest ^ c) * 0x100000001b3ull;
  for (int i = 0; i < 8; ++i) digest = (digest ^ ((next >> (8 * i)) & 0xff)) * 0x100000001b3ull;
  return digest;
}

bool passes_over(std::string_view line, bool& echo) {
  std::string_view s = line;
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  if (s.empty()) return true;
  if (s.front() == ':') return false;  // a label: a GOTO after the resume point may come back to it
  // A line too long is never carried out, whatever it says.
  if (line.size() > kMaxLine) return true;
  while (!s.empty() && (s.front() == '@' || blank(s.front()))) s.remove_prefix(1);
  if (same_text(split_command(s).word, "REM")) return true;  // a remark pipes and redirects nothing
  bool after = echo;
  for (const Text& segment : split_pipes(s)) {
    const Redirections r = split_redirections(segment);
    if (!r.missing_target && !command_passes_over(r.command, after)) return false;
  }
  echo = after;
  return true;
}

Progress::Progress(const BatchFile& batch) : batch_(batch) {
  if (batch.place) record_ = dos::RunRecord::existing(*batch.place);
}

std::uint64_t Progress::resume(Shell& shell) {
  if (!record_) return 0;
  const dos::RunProgress p = record_->progress();
  std::uint64_t start = 0;
  digest_ = kFirstDigest;
  if (p.state == dos::RunState::kRunning && p.resume_at > 0) {
    // The lines before the resume point, read again: each must be one that
    // may be passed over, and all of them those the record speaks of.
    bool echo = shell.echo;
    std::uint64_t digest = kFirstDigest;
    std::uint64_t at = 0;
    while (at < p.resume_at) {
      const BatchLine l = read_batch_line(batch_, at, kBatchLineLimit);
      if (l.status != BatchLine::Status::kLine || !passes_over(l.text, echo)) break;
      digest = line_digest(digest, l.text, l.next);
      at = l.next;
    }
    if (at == p.resume_at && digest == p.digest) {
      start = at;
      digest_ = digest;
      shell.echo = echo;
    }
  }
  try {
    record_->begin(start, digest_);
    recording_ = true;
    recorded_ = start;
  } catch (const dos::DosError&) {
    record_.reset();  // the run goes on as without a record
  }
  return start;
}

void Progress::line_starts(const Shell& shell, std::uint64_t at, const BatchLine& line) {
  if (!recording_) return;
  // A line that left a destination unmade is not done: nothing after it is
  // recorded, so that a later run goes on at it.
  if (left_unfinished(shell)) {
    recording_ = false;
    return;
  }
  // Each line is on the disk as done before the next starts, unless every
  // line since the last boundary written does nothing when run again: that
  // write and its wait for the disk are saved (korvane's "@echo off").
  if (at != recorded_ && !runs_again_freely_) record(at);
  bool echo = shell.echo;
  if (!recording_ || !passes_over(line.text, echo)) {
    recording_ = false;
    return;
  }
  digest_ = line_digest(digest_, line.text, line.next);
  runs_again_freely_ = (at == recorded_ || runs_again_freely_) && runs_again_freely(line.text);
}

void Progress::stopped(const Shell& shell, std::uint64_t at) {
  if (recording_ && !left_unfinished(shell) && at != recorded_) record(at);
}

bool Progress::ends_unfinished(const Shell& shell) const { return left_unfinished(shell); }

void Progress::finish() {
  if (!record_) return;
  try {
    record_->complete();
  } catch (const dos::DosError&) {
    // korvane judges the run by its end then, as a run without a record.
  }
}

void Progress::record(std::uint64_t at) {
  try {
    record_->advance(at, digest_);
    recorded_ = at;
  } catch (const dos::DosError&) {
    recording_ = false;
  }
}

}  // namespace cmd
