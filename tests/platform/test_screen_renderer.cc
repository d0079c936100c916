// The renderer's frames played on a small ANSI terminal of the test's own
// (cursor placement, SGR colours, erase, UTF-8) must leave exactly the model
// on the terminal, after every step of long random runs of screen operations
// and at every terminal size. The e2e tests do the same in a real tmux.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/posix/renderer.h"
#include "platform/screen.h"

namespace {

using dos::Screen;
using dos::posix::Renderer;
using dos::posix::TermSize;

// A terminal that knows just what a renderer may send, and fails on the rest.
class Terminal {
 public:
  explicit Terminal(TermSize size) { resize(size); }
  // Keeps what fits of the old content, as terminals do.
  void resize(TermSize size) {
    std::vector<dos::Cell> cells(static_cast<std::size_t>(size.rows * size.cols), dos::Cell{' ', 0xFF});
    for (int r = 1; r <= std::min(size.rows, size_.rows); ++r) {
      for (int c = 1; c <= std::min(size.cols, size_.cols); ++c) {
        cells[static_cast<std::size_t>((r - 1) * size.cols + c - 1)] = cell(r, c);
      }
    }
    size_ = size;
    cells_ = std::move(cells);
    if (row_ > size.rows) row_ = size.rows;
    if (col_ > size.cols) col_ = size.cols;
  }

  void play(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b) {
        i = escape(bytes, i);
      } else {
        ASSERT_GE(b, 0x20) << "control byte " << int(b) << " sent";
        i = glyph(bytes, i);
      }
    }
  }

  const dos::Cell& cell(int row, int col) const { return cells_[static_cast<std::size_t>((row - 1) * size_.cols + col - 1)]; }
  int row() const { return row_; }
  int col() const { return col_; }
  bool cursor_shown() const { return shown_; }

 private:
  std::size_t escape(std::string_view b, std::size_t i) {
    EXPECT_LT(i + 1, b.size());
    EXPECT_EQ(b[i + 1], '[') << "only CSI sequences are expected";
    std::size_t j = i + 2;
    const bool priv = j < b.size() && b[j] == '?';
    if (priv) ++j;
    std::vector<int> params{0};
    for (; j < b.size() && (isdigit(static_cast<unsigned char>(b[j])) || b[j] == ';'); ++j) {
      if (b[j] == ';') params.push_back(0);
      else params.back() = params.back() * 10 + (b[j] - '0');
    }
    EXPECT_LT(j, b.size());
    const char final = b[j];
    if (priv) {
      EXPECT_EQ(params[0], 25);
      EXPECT_TRUE(final == 'h' || final == 'l');
      shown_ = final == 'h';
    } else if (final == 'H') {
      row_ = std::max(1, params[0]);
      col_ = params.size() > 1 ? std::max(1, params[1]) : 1;
      EXPECT_LE(row_, size_.rows);
      EXPECT_LE(col_, size_.cols);
      pending_ = false;
    } else if (final == 'J') {
      EXPECT_EQ(params[0], 2);
      cells_.assign(cells_.size(), dos::Cell{' ', 0xFF});
    } else if (final == 'm') {
      for (int p : params) sgr(p);
    } else {
      ADD_FAILURE() << "unexpected sequence ending in " << final;
    }
    return j + 1;
  }

  void sgr(int p) {
    static const int kDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // ANSI order to DOS order
    int a = attr_;
    if (p == 0) a = 0x07;
    else if (p == 5) a |= 0x80;
    else if (p == 25) a &= 0x7F;
    else if (p >= 30 && p <= 37) a = (a & 0xF0) | kDos[p - 30];
    else if (p >= 90 && p <= 97) a = (a & 0xF0) | (8 + kDos[p - 90]);
    else if (p >= 40 && p <= 47) a = (a & 0x8F) | (kDos[p - 40] << 4);
    else ADD_FAILURE() << "SGR " << p;
    attr_ = static_cast<std::uint8_t>(a);
  }

  std::size_t glyph(std::string_view b, std::size_t i) {
    static const std::map<std::string, unsigned char> kBytes = [] {
      std::map<std::string, unsigned char> m;
      for (int c = 0; c < 256; ++c) m[std::string(dos::cp437_glyph(static_cast<unsigned char>(c)))] = static_cast<unsigned char>(c);
      return m;
    }();
    const auto lead = static_cast<unsigned char>(b[i]);
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
    const auto it = kBytes.find(std::string(b.substr(i, n)));
    EXPECT_NE(it, kBytes.end()) << "not a code page 437 glyph";
    EXPECT_FALSE(pending_) << "the renderer relied on the terminal's line wrap";
    if (it != kBytes.end() && row_ <= size_.rows && col_ <= size_.cols) {
      cells_[static_cast<std::size_t>((row_ - 1) * size_.cols + col_ - 1)] = dos::Cell{it->second, attr_};
    }
    if (col_ == size_.cols) pending_ = true;
    else ++col_;
    return i + n;
  }

  TermSize size_;
  std::vector<dos::Cell> cells_;
  int row_ = 1, col_ = 1;
  bool pending_ = false;
  bool shown_ = true;
  std::uint8_t attr_ = 0x07;
};

// The terminal shows the model's top left part that fits, and its cursor; a
// terminal smaller than the picture says so on its last row, which the
// picture gives up when it has 25 rows or fewer.
void expect_matches(const Screen& s, const Terminal& t, TermSize size) {
  const bool small = size.rows < 25 || size.cols < 80;
  const int rows = small && size.rows <= 25 ? size.rows - 1 : std::min(size.rows, 25), cols = std::min(size.cols, 80);
  if (small) {
    std::string note = Renderer::note_text(size);
    note.resize(static_cast<std::size_t>(size.cols), ' ');
    for (int c = 1; c <= size.cols; ++c) {
      ASSERT_EQ(t.cell(size.rows, c), (dos::Cell{static_cast<unsigned char>(note[static_cast<std::size_t>(c - 1)]),
                                                Renderer::kNoteAttr}))
          << "the note, col " << c;
    }
  }
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= cols; ++c) {
      // The byte 0 shows as a blank. Cells erased by ED 2 have no colour of ours,
      // so a cell the renderer failed to draw cannot pass as a blank.
      dos::Cell want = s.cell(r, c);
      if (want.ch == 0) want.ch = ' ';
      ASSERT_EQ(t.cell(r, c), want) << "row " << r << " col " << c;
    }
  }
  EXPECT_EQ(t.row(), std::max(1, std::min(s.cursor_row(), rows)));
  EXPECT_EQ(t.col(), std::min({s.cursor_col(), 80, cols}));
  EXPECT_TRUE(t.cursor_shown());
}

void random_step(Screen& s, std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::string text(static_cast<std::size_t>(pick(0, pick(0, 1) ? 8 : 90)), ' ');
  for (char& ch : text) ch = static_cast<char>(pick(0, 9) ? pick(0, 255) : ' ');
  switch (pick(0, 9)) {
    case 0: s.set_foreground(pick(0, 31)); break;
    case 1: s.write_line(text); break;
    case 2: if (pick(0, 20) == 0) s.clear(); break;
    case 3: s.line_end(); break;
    default: s.locate(pick(1, 25), pick(1, 80)); s.write(text); break;
  }
}

TEST(ScreenRenderer, FramesBringTheTerminalToTheModel) {
  const TermSize sizes[] = {{25, 80}, {40, 132}, {24, 80}, {10, 30}, {25, 79}, {1, 1}};
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    Screen s;
    s.clear();
    Renderer r;
    TermSize size = sizes[seed % 6];
    Terminal t(size);
    for (int step = 0; step < 400; ++step) {
      random_step(s, rng);
      if (step % 97 == 96) {  // the terminal changes its size now and then
        size = sizes[(seed + static_cast<std::uint32_t>(step)) % 6];
        t.resize(size);
      }
      std::string out;
      r.frame(s, size, out);
      t.play(out);
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
      expect_matches(s, t, size);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(ScreenRenderer, NothingChangedSendsNothing) {
  Screen s;
  s.clear();
  Renderer r;
  std::string out;
  r.frame(s, {25, 80}, out);
  EXPECT_FALSE(out.empty());
  out.clear();
  r.frame(s, {25, 80}, out);
  EXPECT_EQ(out, "");
  s.locate(3, 3);
  s.locate(1, 1);  // the cursor went and came back: no cell changed
  r.frame(s, {25, 80}, out);
  EXPECT_EQ(out, "");
  r.invalidate();
  r.frame(s, {25, 80}, out);
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos) << "invalidate() brings a full repaint";
}

TEST(ScreenRenderer, ColoursInAnsiOrder) {
  struct Case { int dos; const char* sgr; };
  const Case cases[] = {{0, "\x1b[0;30;40m"}, {1, "\x1b[0;34;40m"}, {2, "\x1b[0;32;40m"}, {3, "\x1b[0;36;40m"},
                        {4, "\x1b[0;31;40m"}, {5, "\x1b[0;35;40m"}, {6, "\x1b[0;33;40m"}, {7, "\x1b[0;37;40m"},
                        {8, "\x1b[0;90;40m"}, {9, "\x1b[0;94;40m"}, {12, "\x1b[0;91;40m"}, {14, "\x1b[0;93;40m"},
                        {15, "\x1b[0;97;40m"}, {17, "\x1b[0;34;40;5m"}, {30, "\x1b[0;93;40;5m"}};
  for (const Case& c : cases) {
    const int fg = c.dos & 15;
    const auto attr = static_cast<std::uint8_t>((c.dos >= 16 ? 0x80 : 0) | fg);
    EXPECT_EQ(Renderer::sgr(attr), c.sgr) << c.dos;
  }
  EXPECT_EQ(Renderer::sgr(0x1E), "\x1b[0;93;44m") << "background blue";
  EXPECT_EQ(Renderer::sgr(0x47), "\x1b[0;37;41m") << "background red";
}

}  // namespace
