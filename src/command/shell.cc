#include "command/shell.h"

#include "command/environment.h"
#include "command/messages.h"
#include "command/parser.h"
#include "command/prompt.h"
#include "platform/error.h"
#include "platform/host_fs.h"

namespace cmd {

namespace {

// Output that a channel did not take: how often, and the last reason.
unsigned g_failures = 0;
int g_last_failure = 0;
bool g_lost = false;

}  // namespace

void write_all(int fd, std::string_view s) {
  const int e = dos::host::write_channel(fd, s);
  if (e == 0) return;
  ++g_failures;
  g_last_failure = e;
  // A reader gone is no loss (write_channel passes it over); anything else
  // left a file short, and the request must be kept.
  g_lost = true;
}

bool output_left_unfinished() { return g_lost; }

OutputFailures output_failures() { return {g_failures, g_last_failure}; }

char Shell::current_drive() const { return dos::drives().current_drive(); }

Text Shell::directory_of(char letter) const { return dos::drives().current_directory(letter); }

Text Shell::prompt() const {
  const char d = current_drive();
  const std::optional<Text> spec = dos_environment().value("PROMPT");
  const PromptFacts facts{d, directory_of(d), Text(msg::kVersionText), dos::clock_time()};
  return expand_prompt(spec ? std::string_view(*spec) : kDefaultPrompt, facts);
}

Located Shell::locate(std::string_view name) const {
  const dos::Drives& d = dos::drives();
  const dos::HostPath h = d.resolve(d.full_path(name));
  return Located{h.dos_path, h.place, h.exists, h.is_directory, h.kind};
}

void Shell::say(std::string_view line) const {
  if (!out_to_file) {
    write_out(line);
    write_out("\n");
    return;
  }
  // A said text may hold line breaks of its own (DIR's heading, VER): each
  // one ends its line in the file as the last does.
  Text t;
  for (char c : line) {
    if (c == '\n') t += '\r';
    t += c;
  }
  t += "\r\n";
  write_out(t);
}

void Shell::write_out(std::string_view text) const {
  constexpr std::size_t kGather = 4096;
  if (pending_fd_ != out) flush();
  pending_fd_ = out;
  if (pending_.size() + text.size() > kGather) {
    flush();
    if (text.size() > kGather) return write_all(out, text);
  }
  pending_ += text;
}

void Shell::flush() const {
  if (!pending_.empty()) write_all(pending_fd_, pending_);
  pending_.clear();
}

void Shell::complain(std::string_view message) const {
  flush();
  Text t(message);
  t += '\n';
  write_all(err, t);
}

std::optional<char> Shell::ask(std::string_view question) const {
  flush();
  write_all(out, question);
  Text answer;
  for (std::optional<char> b = dos::host::read_byte(in); b && *b != '\n'; b = dos::host::read_byte(in)) answer += *b;
  // A terminal has echoed the answer already; otherwise end the question's line.
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  if (!dos::host::is_terminal(in)) write_all(out, answer + (out_to_file ? "\r\n" : "\n"));
  for (char a : answer) {
    if (a != ' ' && a != '\t' && a != '\r') return upper(std::string_view(&a, 1))[0];
  }
  return std::nullopt;
}

bool ReplaceQuestion::may_replace(const Shell& shell, const Text& shown) {
  if (!prompt_ || all_) return true;
  for (;;) {
    const std::optional<char> a = shell.ask("Overwrite " + shown + " (Yes/No/All)?");
    if (!a || *a == 'Y') return true;
    if (*a == 'N') return false;
    if (*a == 'A') return all_ = true;
  }
}

}  // namespace cmd
