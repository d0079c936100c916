#include "platform/screen.h"

#include <algorithm>

#include "platform/error.h"

namespace dos {

namespace {

bool in_screen(int row, int col) { return row >= 1 && row <= Screen::kRows && col >= 1 && col <= Screen::kCols; }

}  // namespace

void Screen::set_foreground(int colour) {
  if (colour < 0 || colour > 31) raise(err::kIllegalFunctionCall);
  const int blink = colour >= 16 ? 0x80 : 0;
  attr_ = static_cast<std::uint8_t>(blink | (attr_ & 0x70) | (colour & 0x0F));
  ++generation_;
}

void Screen::clear() {
  std::fill(cells_.begin(), cells_.end(), Cell{' ', attr_});
  row_ = 1;
  col_ = 1;
  cleared_ = true;
  ++generation_;
}

void Screen::locate(int row, int col) {
  if (!in_screen(row, col)) raise(err::kIllegalFunctionCall);
  row_ = row;
  col_ = col;
  ++generation_;
}

void Screen::write(std::string_view text) {
  if (text.empty()) return;
  // The fit test, once: a text longer than the rest of its row starts on the next.
  const auto left_on_row = static_cast<std::size_t>(kCols + 1 - col_);
  if (col_ != 1 && text.size() > left_on_row) line_end();
  if (sink_ && !cleared_) sink_->text(text);
  for (char c : text) {
    if (col_ > kCols) advance_line();
    put(static_cast<unsigned char>(c));
  }
  ++generation_;
}

void Screen::write_line(std::string_view text) {
  write(text);
  line_end();
}

void Screen::line_end() {
  if (sink_ && !cleared_) sink_->line_end();
  advance_line();
  ++generation_;
}

const Cell& Screen::cell(int row, int col) const {
  if (!in_screen(row, col)) raise(err::kIllegalFunctionCall);
  return cells_[static_cast<std::size_t>(index(row, col))];
}

void Screen::assign(const Cells& cells, int cursor_row, int cursor_col) {
  cells_ = cells;
  row_ = std::clamp(cursor_row, 1, kRows);
  col_ = std::clamp(cursor_col, 1, kCols + 1);
  cleared_ = true;
  ++generation_;
}

int Screen::cursor_row() const { return row_; }

int Screen::cursor_col() const { return col_; }

void Screen::start_at(int row, int col) {
  row_ = std::clamp(row, 1, kRows);
  col_ = std::clamp(col, 1, kCols);
  if (row_ == kRows) {
    scroll_window();
    row_ = kWindowRows;
  }
  ++generation_;
}

// Column 1 of the next row; in rows 24 and 25 the window scrolls instead.
void Screen::advance_line() {
  col_ = 1;
  if (row_ < kWindowRows) {
    ++row_;
    return;
  }
  scroll_window();
  row_ = kWindowRows;
}

// Rows 1..24 move up by one; row 24 becomes blank in the current colours.
// Row 25 lies outside the window and never moves.
void Screen::scroll_window() {
  const auto row_cells = static_cast<std::ptrdiff_t>(kCols);
  auto window_end = cells_.begin() + kWindowRows * row_cells;
  std::move(cells_.begin() + row_cells, window_end, cells_.begin());
  std::fill(window_end - row_cells, window_end, Cell{' ', attr_});
}

void Screen::put(unsigned char ch) {
  cells_[static_cast<std::size_t>(index(row_, col_))] = Cell{ch, attr_};
  ++col_;
}

Screen& screen() {
  static Screen the_screen;
  return the_screen;
}

}  // namespace dos
