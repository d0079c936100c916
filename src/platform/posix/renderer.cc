#include "platform/posix/renderer.h"

#include <algorithm>

#include "platform/cp437.h"

namespace dos::posix {

namespace {

// DOS colour order (blue 1, red 4) to ANSI's (red 1, blue 4).
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Equal cells between two changed runs are cheaper to repeat than a CUP.
constexpr int kMaxGap = 4;

void append_number(std::string& out, int n) { out += std::to_string(n); }

int fg_code(std::uint8_t attr) {
  const int fg = attr & 0x0F;
  return (fg >= 8 ? 90 : 30) + kAnsi[fg & 7];
}

int bg_code(std::uint8_t attr) { return 40 + kAnsi[(attr >> 4) & 7]; }

bool blinks(std::uint8_t attr) { return (attr & 0x80) != 0; }

}  // namespace

std::string Renderer::sgr(std::uint8_t attr) {
  std::string s = "\x1b[0;";
  append_number(s, fg_code(attr));
  s += ';';
  append_number(s, bg_code(attr));
  if (blinks(attr)) s += ";5";
  s += 'm';
  return s;
}

void Renderer::frame(const Screen& screen, TermSize size, std::string& out) {
  if (size.rows <= 0 || size.cols <= 0) size = {Screen::kRows, Screen::kCols};
  if (valid_ && size == size_ && screen.generation() == generation_) return;
  std::string body;
  if (!valid_ || size != size_) {
    size_ = size;
    rows_ = std::min(size.rows, Screen::kRows);
    cols_ = std::min(size.cols, Screen::kCols);
    // A picture cut short is said, on the last row, never lost without a word.
    const bool small = size.rows < Screen::kRows || size.cols < Screen::kCols;
    if (small && size.rows <= Screen::kRows) rows_ = size.rows - 1;
    repaint(screen, body);
    if (small) put_note(body);
  } else {
    for (int row = 1; row <= rows_; ++row) draw_row(screen, row, body);
  }
  const bool cells_changed = !body.empty();
  place_cursor(screen, body);
  generation_ = screen.generation();
  valid_ = true;
  drawn_ = true;
  if (body.empty()) return;
  // The cursor is hidden while cells are drawn, so it does not run over the picture.
  if (cells_changed) out += "\x1b[?25l";
  out += body;
  if (cells_changed) out += "\x1b[?25h";
}

void Renderer::repaint(const Screen& screen, std::string& out) {
  out += "\x1b[0m\x1b[H\x1b[2J";
  cur_row_ = 1;
  cur_col_ = 1;
  attr_ = -1;
  for (int row = 1; row <= rows_; ++row) put_run(screen, row, 1, cols_, out);
}

// Draws the runs of a row that differ from the shadow; runs separated by a
// few equal cells are drawn as one.
void Renderer::draw_row(const Screen& screen, int row, std::string& out) {
  const auto differs = [&](int col) {
    return screen.cell(row, col) != shadow_[static_cast<std::size_t>((row - 1) * Screen::kCols + col - 1)];
  };
  int col = 1;
  while (col <= cols_) {
    if (!differs(col)) {
      ++col;
      continue;
    }
    int end = col;
    for (int next = col + 1; next <= cols_ && next - end <= kMaxGap + 1; ++next) {
      if (differs(next)) end = next;
    }
    put_run(screen, row, col, end, out);
    col = end + 1;
  }
}

void Renderer::put_run(const Screen& screen, int row, int from, int to, std::string& out) {
  move_to(row, from, out);
  for (int col = from; col <= to; ++col) {
    const Cell& c = screen.cell(row, col);
    set_attr(c.attr, out);
    out += cp437_glyph(c.ch);
    shadow_[static_cast<std::size_t>((row - 1) * Screen::kCols + col - 1)] = c;
  }
  // After the terminal's last column the cursor waits to wrap: its place is unknown.
  cur_row_ = row;
  cur_col_ = to + 1;
  if (to >= size_.cols) cur_row_ = cur_col_ = 0;
}

void Renderer::move_to(int row, int col, std::string& out) {
  if (row == cur_row_ && col == cur_col_) return;
  out += "\x1b[";
  if (row != 1 || col != 1) {
    append_number(out, row);
    if (col != 1) {
      out += ';';
      append_number(out, col);
    }
  }
  out += 'H';
  cur_row_ = row;
  cur_col_ = col;
}

void Renderer::set_attr(std::uint8_t attr, std::string& out) {
  if (attr == attr_) return;
  if (attr_ < 0) {
    out += sgr(attr);
    attr_ = attr;
    return;
  }
  const auto old = static_cast<std::uint8_t>(attr_);
  std::string params;
  const auto add = [&](int code) {
    if (!params.empty()) params += ';';
    append_number(params, code);
  };
  if (blinks(old) != blinks(attr)) add(blinks(attr) ? 5 : 25);
  if ((old & 0x0F) != (attr & 0x0F)) add(fg_code(attr));
  if ((old & 0x70) != (attr & 0x70)) add(bg_code(attr));
  out += "\x1b[" + params + "m";
  attr_ = attr;
}

std::string Renderer::note_text(TermSize size) {
  return "KORVANE's screen is 80x25; this terminal is " + std::to_string(size.cols) + "x" +
         std::to_string(size.rows);
}

void Renderer::put_note(std::string& out) {
  std::string text = note_text(size_);
  text.resize(static_cast<std::size_t>(size_.cols), ' ');
  move_to(size_.rows, 1, out);
  set_attr(kNoteAttr, out);
  out += text;
  cur_row_ = cur_col_ = 0;  // at the last column: where it waits is not known
}

// The terminal's cursor goes where the model's is; a pending column 81 shows
// in column 80, and a cursor outside a small terminal at its nearest cell.
void Renderer::place_cursor(const Screen& screen, std::string& out) {
  const int row = std::max(1, std::min(screen.cursor_row(), rows_));
  const int col = std::min({screen.cursor_col(), Screen::kCols, cols_});
  move_to(row, col, out);
}

}  // namespace dos::posix
