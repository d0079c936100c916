// The console in a real terminal: tests/support/screen_probe runs in a tmux
// pane of a private tmux server; what the pane shows (capture-pane -e, glyphs
// and SGR colours) is compared with the probe's screen model cell by cell,
// keys are typed with send-keys and read back from what the poll returned.
// Without tmux: the plain output on a pipe, and redirected standard input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "support/child.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using korvane_test::TempDir;

// Polls `ok` every 10 ms until it holds or timeout_ms of real time pass.
template <class F>
bool eventually(F ok, int timeout_ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    usleep(10000);
  }
  return ok();
}

// The helper programs lie beside the test binaries.
std::string probe() {
  const char* dir = std::getenv("KORVANE_TEST_BIN_DIR");
  if (dir && *dir) return std::string(dir) + "/screen_probe";
  return (fs::read_symlink("/proc/self/exe").parent_path() / "screen_probe").string();
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a command line through sh; its standard output.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Row `row` (from 1) of a plain capture, without its trailing blanks.
std::string plain_row(const std::string& capture, int row) {
  std::istringstream in(capture);
  std::string line;
  for (int r = 1; std::getline(in, line); ++r) {
    if (r != row) continue;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  }
  return {};
}

int line_count(const fs::path& path) {
  const std::string s = read_file(path);
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// A tmux server of this test alone, with one pane running sh.
class Tmux {
 public:
  Tmux(int cols, int rows) {
    static int counter = 0;
    name_ = "korvane-screen-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    run(tmux() + " -f /dev/null new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
        " -s t sh");
    run(tmux() + " set-option -g status off");
    type_line("PS1='> '");  // sh keeps its own prompt for root otherwise
  }
  ~Tmux() { run(tmux() + " kill-server 2>/dev/null"); }

  void type_line(const std::string& line) {
    run(tmux() + " send-keys -t t -l " + quote(line));
    key("Enter");
  }
  void key(const std::string& name) { run(tmux() + " send-keys -t t " + name); }
  std::string capture() { return run(tmux() + " capture-pane -t t -e -N -p"); }
  std::string plain_capture() { return run(tmux() + " capture-pane -t t -p"); }
  std::string display(const std::string& format) {
    std::string s = run(tmux() + " display-message -t t -p " + quote(format));
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void resize(int cols, int rows) {
    run(tmux() + " resize-window -t t -x " + std::to_string(cols) + " -y " + std::to_string(rows));
  }

 private:
  std::string tmux() const { return "tmux -L " + name_; }
  std::string name_;
};

// One cell as the pane shows it: the glyph and the SGR colours.
struct Shown {
  std::string glyph;
  int fg = -1;  // 30..37, 90..97; -1 the terminal's default
  int bg = -1;  // 40..47; -1 the default
  bool blink = false;
  friend bool operator==(const Shown&, const Shown&) = default;
};

std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << "'" << s.glyph << "' fg " << s.fg << " bg " << s.bg << (s.blink ? " blink" : "");
}

void apply_sgr(std::vector<int> params, Shown& state) {
  if (params.empty()) params.push_back(0);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int p = params[i];
    if (p == 0) state = Shown{};
    else if (p == 5) state.blink = true;
    else if (p == 25) state.blink = false;
    else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) state.fg = p;
    else if (p == 39) state.fg = -1;
    else if (p >= 40 && p <= 47) state.bg = p;
    else if (p >= 100 && p <= 107) state.bg = p - 60;
    else if (p == 49) state.bg = -1;
    else if ((p == 38 || p == 48) && i + 2 < params.size() && params[i + 1] == 5) {
      const int n = params[i + 2];
      const int code = n < 8 ? n : n - 8;
      if (p == 38) state.fg = (n < 8 ? 30 : 90) + code;
      else state.bg = 40 + code;
      i += 2;
    }
  }
}

// The rows of a capture-pane -e, each a list of cells. The colours carry on
// from one row to the next, as tmux writes them.
std::vector<std::vector<Shown>> parse_capture(const std::string& s) {
  std::vector<std::vector<Shown>> rows(1);
  Shown state;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {
      std::size_t j = i + 2;
      std::vector<int> params;
      int n = -1;
      for (; j < s.size() && (isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';'); ++j) {
        if (s[j] == ';') {
          params.push_back(n < 0 ? 0 : n);
          n = -1;
        } else {
          n = (n < 0 ? 0 : n * 10) + (s[j] - '0');
        }
      }
      if (n >= 0 || !params.empty()) params.push_back(n < 0 ? 0 : n);
      if (j < s.size() && s[j] == 'm') apply_sgr(params, state);
      i = j + 1;
      continue;
    }
    if (b == '\n') {
      rows.emplace_back();
      ++i;
      continue;
    }
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    Shown cell = state;
    cell.glyph = s.substr(i, len);
    rows.back().push_back(cell);
    i += len;
  }
  return rows;
}

// What the probe's model says a cell must look like.
Shown expected(unsigned char ch, unsigned char attr) {
  static const int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  Shown s;
  s.glyph = std::string(dos::cp437_glyph(ch));
  const int fg = attr & 0x0F;
  s.fg = (fg >= 8 ? 90 : 30) + kAnsi[fg & 7];
  s.bg = 40 + kAnsi[(attr >> 4) & 7];
  s.blink = (attr & 0x80) != 0;
  return s;
}

// The first difference between the pane and the model's top left rows x cols.
std::string difference(const std::string& capture, const std::string& model, int rows, int cols) {
  const auto shown = parse_capture(capture);
  for (int r = 0; r < rows; ++r) {
    if (r >= static_cast<int>(shown.size())) return "row " + std::to_string(r + 1) + " missing";
    for (int c = 0; c < cols; ++c) {
      const std::size_t at = static_cast<std::size_t>((r * 80 + c) * 2);
      const Shown want = expected(static_cast<unsigned char>(model[at]), static_cast<unsigned char>(model[at + 1]));
      if (c >= static_cast<int>(shown[static_cast<std::size_t>(r)].size())) {
        return "row " + std::to_string(r + 1) + " ends at column " + std::to_string(c);
      }
      const Shown& got = shown[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      if (!(got == want)) {
        std::ostringstream os;
        os << "row " << r + 1 << " col " << c + 1 << ": shows " << got << ", model " << want;
        return os.str();
      }
    }
  }
  return "";
}

class ScreenTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  }
  // Starts the probe in the pane, between two stty -a, and waits until it has drawn.
  void start_probe(Tmux& t, const std::string& mode) {
    const std::string d = dir.path().string();
    t.type_line("stty -a >" + quote(d + "/before") + "; " + quote(probe()) + " " + mode + " " + quote(d) +
                "; stty -a >" + quote(d + "/after") + "; echo done >" + quote(d + "/done"));
    ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "ready"); })) << t.plain_capture();
    model = read_file(dir.path() / "model");
    ASSERT_EQ(model.size(), 25u * 80u * 2u);
  }
  bool shows_model(Tmux& t, int rows = 25, int cols = 80) {
    return eventually([&] { return difference(t.capture(), model, rows, cols).empty(); }, 5000);
  }
  void end_probe(Tmux& t) {
    t.key("C-c");
    ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "done"); })) << t.plain_capture();
  }

  TempDir dir;
  std::string model;
};

TEST_F(ScreenTerminal, AllCodesAndColoursShowAsTheModelAndStayAfterTheEnd) {
  Tmux t(80, 27);
  start_probe(t, "picture");
  EXPECT_TRUE(shows_model(t)) << difference(t.capture(), model, 25, 80);

  // Raw mode while it runs: no echo, no line editing, no signals from keys.
  const std::string raw = run("stty -a -F " + quote(t.display("#{pane_tty}")));
  for (const char* flag : {"-icanon", "-isig", "-echo ", "-ixon", "-icrnl"}) EXPECT_NE(raw.find(flag), std::string::npos) << flag;

  end_probe(t);
  EXPECT_EQ(read_file(dir.path() / "keys"), "03\n");
  EXPECT_EQ(read_file(dir.path() / "before"), read_file(dir.path() / "after")) << "the terminal's mode was not restored";
  // The picture stays, the cursor went below row 25, colours are reset for the shell.
  EXPECT_TRUE(shows_model(t)) << difference(t.capture(), model, 25, 80);
  EXPECT_TRUE(eventually([&] { return t.display("#{cursor_y}") == "25"; })) << t.display("#{cursor_y}");
  const auto rows = parse_capture(t.capture());
  ASSERT_GT(rows.size(), 25u);
  ASSERT_FALSE(rows[25].empty());
  EXPECT_EQ(rows[25][0], (Shown{">", -1, -1, false})) << "the prompt after the end";
}

TEST_F(ScreenTerminal, KeysReachThePollAsPcKeys) {
  Tmux t(80, 25);
  start_probe(t, "keys");
  struct Key { const char* name; const char* read; };
  const Key keys[] = {{"a", "61"},        {"Z", "5a"},        {"F1", "00 3b"},   {"Up", "00 48"},  {"Down", "00 50"},
                      {"Left", "00 4b"},  {"Right", "00 4d"}, {"Home", "00 47"}, {"End", "00 4f"}, {"PPage", "00 49"},
                      {"NPage", "00 51"}, {"IC", "00 52"},    {"DC", "00 53"},   {"F5", "00 3f"},  {"F10", "00 44"},
                      {"Escape", "1b"},   {"Enter", "0d"},    {"C-z", "1a"},     {"C-c", "03"}};
  int lines = 0;
  for (const Key& k : keys) {
    SCOPED_TRACE(k.name);
    t.key(k.name);
    ASSERT_TRUE(eventually([&] { return line_count(dir.path() / "keys") > lines; }, 5000));
    ++lines;
    std::string all = read_file(dir.path() / "keys");
    all.pop_back();
    EXPECT_EQ(all.substr(all.rfind('\n') + 1), k.read);
  }
  ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "done"); }));
  EXPECT_EQ(read_file(dir.path() / "before"), read_file(dir.path() / "after"));
}

TEST_F(ScreenTerminal, ControlSequencesInATextStayGlyphs) {
  Tmux t(80, 26);
  start_probe(t, "escape");
  EXPECT_TRUE(shows_model(t)) << difference(t.capture(), model, 25, 80);
  const std::string pane = t.plain_capture();
  EXPECT_NE(pane.find("Row 1......"), std::string::npos) << pane;
  EXPECT_NE(pane.find("Row 25....."), std::string::npos) << pane;
  EXPECT_NE(pane.find("A\u2190[2JB\u2190[31mC\u00a22J\u2190]0;title\u2022D\u2190c\u266a\u25d9E"), std::string::npos) << pane;
  EXPECT_EQ(t.display("#{pane_title}").find("title"), std::string::npos);
  end_probe(t);
}

// A pane too small shows what fits and says so on its last row; all of it,
// and no note, once it is large enough. 80x24 loses the picture's last row.
TEST_F(ScreenTerminal, SmallPaneShowsWhatFitsAndAllOnceLarger) {
  Tmux t(50, 12);
  start_probe(t, "picture");
  EXPECT_TRUE(shows_model(t, 11, 50)) << difference(t.capture(), model, 11, 50);
  const auto note_row = [&](int row) { return plain_row(t.plain_capture(), row); };
  EXPECT_EQ(note_row(12), "KORVANE's screen is 80x25; this terminal is 50x12") << t.plain_capture();
  t.resize(80, 24);
  EXPECT_TRUE(shows_model(t, 23, 80)) << difference(t.capture(), model, 23, 80);
  EXPECT_TRUE(eventually([&] { return note_row(24) == "KORVANE's screen is 80x25; this terminal is 80x24"; }))
      << t.plain_capture();
  t.resize(100, 30);
  EXPECT_TRUE(shows_model(t)) << difference(t.capture(), model, 25, 80);
  t.resize(80, 25);
  EXPECT_TRUE(shows_model(t)) << difference(t.capture(), model, 25, 80);
  end_probe(t);
}

// Around a child the terminal has its previous settings; afterwards it is raw
// again and the picture is drawn anew.
TEST_F(ScreenTerminal, SuspendGivesTheTerminalBackAndResumeTakesItAgain) {
  Tmux t(80, 26);
  start_probe(t, "suspend");
  EXPECT_EQ(read_file(dir.path() / "during"), read_file(dir.path() / "before"));
  EXPECT_TRUE(shows_model(t)) << difference(t.capture(), model, 25, 80);
  end_probe(t);
  EXPECT_EQ(read_file(dir.path() / "keys"), "03\n") << "Ctrl-C is a key again after the resume";
}

// An abort and an exit without console_end() still leave the terminal as it was.
TEST_F(ScreenTerminal, FailuresRestoreTheTerminal) {
  for (const char* key : {"!", "e"}) {
    SCOPED_TRACE(key);
    for (const char* f : {"ready", "done", "keys", "after"}) fs::remove(dir.path() / f);
    Tmux t(80, 27);
    start_probe(t, "picture");
    t.key(key);
    ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "done"); })) << t.plain_capture();
    EXPECT_EQ(read_file(dir.path() / "before"), read_file(dir.path() / "after"));
    EXPECT_TRUE(eventually([&] { return std::stoi("0" + t.display("#{cursor_y}")) >= 25; }));
  }
}

TEST_F(ScreenTerminal, StartUpMessageIsAPlainLineOnTheTerminal) {
  Tmux t(80, 25);
  t.type_line(quote(probe()) + " plain " + quote(dir.path().string()) + "; echo done >" + quote((dir.path() / "done").string()));
  ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "done"); }));
  std::string pane;
  EXPECT_TRUE(eventually([&] {
    pane = t.plain_capture();
    return pane.find("\nKORVANE.CFG has no Request-Dir statement\nno line end\n>") != std::string::npos;
  }, 5000)) << pane;
  EXPECT_EQ(pane.find("service line"), std::string::npos) << "plain_line() writes nothing on a terminal";
  EXPECT_EQ(pane.find("statement\nKORVANE"), std::string::npos) << "the message came twice";
  EXPECT_NE(pane.find("\nno line end\n>"), std::string::npos) << "an open line is ended at the end";
}

// Starts the probe with the given standard input; its output goes to a pipe.
struct Spawned {
  pid_t pid = -1;
  int out = -1;
  Spawned(const std::vector<std::string>& argv, int in) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out = fds[0];
  }
  std::string output() {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(out, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
  }
  int wait() {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ~Spawned() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      wait();
    }
    if (out >= 0) close(out);
  }
};

TEST(ScreenService, NoTerminalGivesPlainUtf8LinesOnly) {
  TempDir dir;
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  Spawned p({probe(), "plain", dir.path().string()}, null);
  close(null);
  // The screen writes nothing here; plain_line() gives each line once.
  EXPECT_EQ(p.output(), "KORVANE.CFG has no Request-Dir statement\nservice line \u25ba \u2190[1m\n");
  EXPECT_EQ(p.wait(), 0);
}

TEST(ScreenService, RedirectedInputGivesItsBytesAndItsEndEndsTheProgram) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  Spawned p({probe(), "keys", dir.path().string()}, fds[0]);
  close(fds[0]);
  ASSERT_EQ(write(fds[1], "a\x1b[A", 4), 4);
  close(fds[1]);
  EXPECT_EQ(p.output(), "") << "nothing is drawn when standard output is no terminal";
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(read_file(dir.path() / "keys"), "61\n1b\n5b\n41\n03\n");
}

TEST(ScreenService, DevNullIsNoKeyboardAndSigtermEndsLikeCtrlC) {
  TempDir dir;
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  Spawned p({probe(), "keys", dir.path().string()}, null);
  close(null);
  ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "ready"); }));
  usleep(100000);
  EXPECT_FALSE(fs::exists(dir.path() / "keys")) << "the end of /dev/null is no key";
  kill(p.pid, SIGTERM);
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(read_file(dir.path() / "keys"), "03\n");
}

}  // namespace
