// screen.h: the 80x25 PC colour text screen as a pure model.
//
// Cells hold a byte (shown as its code page 437 glyph) and a colour attribute
// (foreground 0..15, background 0..7, blink). The cursor has the pending column
// 81 after a write in column 80. Rows 1..24 are the window that scrolls; row
// 25 never scrolls. set_foreground() and locate() raise 5 for out-of-range
// values; nothing else fails. The model does no I/O: the renderer
// (console.h) draws it.
//
// Writing: a text that does not fit in what is left of the cursor's row (and
// does not start in column 1) is preceded by a line end; a byte written while
// the cursor is pending in column 81 first moves to column 1 of the next row.
// A line end in row 24 or 25 scrolls rows 1..24 up and leaves the cursor in
// row 24, column 1; elsewhere it moves to column 1 of the next row.
//
// Start: a new Screen is blank (light grey on black) with the cursor in row 1,
// column 1. A console that knows where the system left the cursor says so with
// start_at(); on a terminal the console cannot know what the terminal shows
// before the first clear, so it leaves the model at row 1, column 1 and shows
// what is written before that clear as plain lines (PlainSink).
//
// Copies: cells() is the whole picture, row by row; assign() makes the model
// show another screen's picture and cursor (a viewer's copy of a published
// screen); the current colours stay.
//
// Changes: generation() grows with every change of a cell, the cursor or the
// colours, so a renderer can tell at once whether there is anything to draw.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace dos {

struct Cell {
  unsigned char ch = ' ';
  std::uint8_t attr = 0x07;  // background << 4 | foreground, bit 7 blink

  friend bool operator==(const Cell&, const Cell&) = default;
};

// Receives what is written before the screen's first clear: the bytes of the
// texts and the line ends (explicit ones and those of the fit test).
class PlainSink {
 public:
  virtual ~PlainSink() = default;
  virtual void text(std::string_view bytes) = 0;
  virtual void line_end() = 0;
};

class Screen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;
  static constexpr int kWindowRows = 24;
  using Cells = std::array<Cell, kRows * kCols>;

  void set_foreground(int colour);   // 0..31, 16..31 blinking
  void clear();
  void locate(int row, int col);
  void write(std::string_view text);       // no line end
  void write_line(std::string_view text);  // the text, then a line end
  void line_end();

  const Cell& cell(int row, int col) const;  // 5 outside the screen
  const Cells& cells() const { return cells_; }
  void assign(const Cells& cells, int cursor_row, int cursor_col);  // clamped to the screen
  int cursor_row() const;
  int cursor_col() const;  // 1..81

  // The colour attribute later writes use.
  std::uint8_t attribute() const { return attr_; }

  // Where the system left the cursor at start (clamped to the screen); on
  // row 25 the cursor goes to row 24 and the window scrolls up by one row.
  void start_at(int row, int col);

  // True once clear() has run.
  bool cleared() const { return cleared_; }
  std::uint64_t generation() const { return generation_; }
  void set_plain_sink(PlainSink* sink) { sink_ = sink; }

 private:
  static int index(int row, int col) { return (row - 1) * kCols + (col - 1); }
  void advance_line();
  void scroll_window();
  void put(unsigned char ch);

  Cells cells_{};
  int row_ = 1;
  int col_ = 1;
  std::uint8_t attr_ = 0x07;
  bool cleared_ = false;
  std::uint64_t generation_ = 0;
  PlainSink* sink_ = nullptr;
};

// The program's screen.
Screen& screen();

}  // namespace dos
