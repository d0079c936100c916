// terminal.h: the Linux terminal under the console: raw mode, size, output.
//
// enter_raw(fd) saves the terminal's settings (the first time only) and puts
// it into raw input mode: no echo, no line editing, no signals from keys (so
// Ctrl-C arrives as the byte 3), no flow control, no CR translation; output
// processing is left as it was; false when the terminal refuses. leave_raw()
// puts the saved settings back; false when the terminal refuses them (it is
// then still taken for raw, so a later leave_raw() tries again).
// emergency_restore() does the same and writes the bytes set with
// set_emergency_output(); it is async-signal-safe, for the fatal signals.
#pragma once

#include <string>
#include <string_view>

namespace dos::posix {

struct TermSize {
  int rows = 0;
  int cols = 0;
  friend bool operator==(const TermSize&, const TermSize&) = default;
};

bool is_terminal(int fd);
[[nodiscard]] bool enter_raw(int fd);
[[nodiscard]] bool leave_raw();
// leave_raw() at the end of a program: a terminal that refuses is named on
// standard error with the way to mend it, since nothing later will.
void leave_raw_at_end();
bool raw_active();

// The terminal's size; 25 by 80 when it cannot be learnt.
TermSize terminal_size(int fd);

// Writes all bytes, retrying short writes and waiting up to a second for
// room; false with errno when it gives up (a closed terminal or pipe, a full
// disk, a terminal that took nothing for a second), and the rest unwritten.
[[nodiscard]] bool write_all(int fd, std::string_view bytes);

// What emergency_restore() writes to standard output (at most 255 bytes).
void set_emergency_output(std::string_view bytes);
void emergency_restore() noexcept;

}  // namespace dos::posix
