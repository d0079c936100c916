#include "command/shell.h"

#include <unistd.h>

#include <cerrno>

#include "command/parser.h"
#include "platform/error.h"

namespace cmd {

void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

char Shell::current_drive() const { return dos::drives().current_drive(); }

Text Shell::directory_of(char letter) const { return dos::drives().current_directory(letter); }

Text Shell::prompt() const {
  const char d = current_drive();
  return Text(1, d).append(":").append(directory_of(d)).append(">");
}

Located Shell::locate(std::string_view name) const {
  const dos::Drives& d = dos::drives();
  const dos::HostPath h = d.resolve(d.full_path(name));
  return Located{h.dos_path, h.path, h.exists, h.is_directory};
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
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(in, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') break;
    answer += c;
  }
  // A terminal has echoed the answer already; otherwise end the question's line.
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  if (!::isatty(in)) write_all(out, answer + (out_to_file ? "\r\n" : "\n"));
  for (char a : answer) {
    if (a != ' ' && a != '\t' && a != '\r') return upper(std::string_view(&a, 1))[0];
  }
  return std::nullopt;
}

}  // namespace cmd
