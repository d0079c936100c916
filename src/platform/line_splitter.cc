#include "platform/line_splitter.h"

#include <cstring>

namespace dos {

void LineSplitter::feed(std::string_view data) {
  while (!data.empty()) {
    const void* lf = std::memchr(data.data(), '\n', data.size());
    const std::size_t length = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data.data()) : data.size();
    take(data.substr(0, length));
    if (lf == nullptr) return;
    deliver();
    data.remove_prefix(length + 1);
  }
}

void LineSplitter::finish() {
  if (!line_.empty() || cut_) deliver();
}

// Keeps what fits of a piece of the line in hand; the rest is only noted.
void LineSplitter::take(std::string_view part) {
  const std::size_t room = kLongestOutputLine - line_.size();
  if (part.size() > room) cut_ = true;
  line_.append(part.substr(0, room));
}

void LineSplitter::deliver() {
  std::string_view line = line_;
  // The CR of a CR LF line end; a line cut short has lost its end already.
  if (!cut_ && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (sink_) sink_(line);
  line_.clear();
  cut_ = false;
}

}  // namespace dos
