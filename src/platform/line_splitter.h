// line_splitter.h: the interpreter's output, cut into lines as it comes.
//
// feed() takes the bytes in whatever pieces they are read; each line (up to
// LF, a CR right before the LF dropped) goes to the sink once its LF has come,
// and finish() delivers a last line without one. A line longer than
// kLongestOutputLine bytes is delivered cut to that length, the rest of it
// up to its LF dropped. Each byte is looked at once, and at most
// kLongestOutputLine bytes are held, whatever a run prints: a batch that
// TYPEs a file of hundreds of megabytes without a line end costs no memory
// and no time beyond the reading. Never raises; the sink's exceptions pass.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace dos {

// No message of a command is this long; a longer line is a file's text.
inline constexpr std::size_t kLongestOutputLine = 4096;

class LineSplitter {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit LineSplitter(Sink sink) : sink_(std::move(sink)) {}

  void feed(std::string_view data);
  void feed(const char* data, std::size_t n) { feed(std::string_view(data, n)); }
  void finish();
  // The bytes of the line in hand held now (at most kLongestOutputLine).
  std::size_t held() const { return line_.size(); }

 private:
  void take(std::string_view part);
  void deliver();

  Sink sink_;
  std::string line_;  // the line in hand, as much of it as is kept
  bool cut_ = false;  // the line in hand was longer than what is kept
};

}  // namespace dos
