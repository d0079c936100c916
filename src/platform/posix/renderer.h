// renderer.h: draws the screen model onto an ANSI terminal.
//
// The renderer keeps a shadow of what the terminal shows. frame() appends to
// `out` the bytes that bring the terminal from the shadow to the model: the
// runs of cells that differ, each placed with CUP and coloured with SGR only
// where the colour changes, then the cursor at the model's cursor (column 81
// shows in column 80). Every byte of a cell goes through the code page 437
// table, so a cell never sends a control sequence. After invalidate(), or
// when the terminal's size differs from the last frame's, the frame is a full
// repaint: the terminal is cleared and every cell drawn. A terminal smaller
// than 80x25 gets the part that fits, from the top left, and its last row
// says so instead (note_text()): black on light grey, as much as fits; with
// 25 rows or fewer, the picture gives up that row.
//
// Colours: DOS numbers colours blue 1, red 4; ANSI red 1, blue 4. Foreground
// 0..7 are SGR 30..37, 8..15 the bright 90..97; background 40..47; blink 5.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/posix/terminal.h"
#include "platform/screen.h"

namespace dos::posix {

class Renderer {
 public:
  void invalidate() { valid_ = false; }
  void frame(const Screen& screen, TermSize size, std::string& out);

  // True once a frame has been drawn.
  bool drawn() const { return drawn_; }
  // The rows of the picture the terminal shows (0..25).
  int shown_rows() const { return rows_; }

  // What the last row of a terminal too small for the picture says.
  static std::string note_text(TermSize size);
  // The colours of that note (black on light grey).
  static constexpr std::uint8_t kNoteAttr = 0x70;

  // The SGR sequence that sets an attribute from scratch.
  static std::string sgr(std::uint8_t attr);

 private:
  void repaint(const Screen& screen, std::string& out);
  void draw_row(const Screen& screen, int row, std::string& out);
  void put_run(const Screen& screen, int row, int from, int to, std::string& out);
  void move_to(int row, int col, std::string& out);
  void set_attr(std::uint8_t attr, std::string& out);
  void place_cursor(const Screen& screen, std::string& out);
  void put_note(std::string& out);

  std::array<Cell, Screen::kRows * Screen::kCols> shadow_{};
  bool valid_ = false;
  bool drawn_ = false;
  TermSize size_{};
  int rows_ = Screen::kRows;
  int cols_ = Screen::kCols;
  std::uint64_t generation_ = 0;
  int cur_row_ = 0;  // the terminal's cursor; 0 when not known
  int cur_col_ = 0;
  int attr_ = -1;    // the terminal's colours; -1 when not known
};

}  // namespace dos::posix
