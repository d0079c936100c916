// The operator's side of the real binaries: what each set-up mistake says and
// the status it ends with, the usage both programs answer, a failing command
// seen as an activity line (screen and log) with the status screen intact,
// and the picture left where it is at the end on a terminal of 25 rows.
#include <gtest/gtest.h>

#include <optional>

#include "e2e/cycle_harness.h"
#include "e2e/service_proc.h"

namespace korvane_e2e {
namespace {

using std::chrono::milliseconds;

// korvane started as a service starts it, in a set-up folder of its own.
class ServiceStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(svc::bin_dir().empty()) << "KORVANE_BIN_DIR is not set";
    root_ = fs::canonical(svc::make_temp_dir("operator"));
    setup_ = root_ / "setup";
    fs::create_directories(setup_ / "REQ");
    fs::create_directories(root_ / "cdrom");
  }
  void TearDown() override {
    if (pid_ > 0) svc::stop(pid_);
    fs::remove_all(root_);
  }
  // Runs korvane until it ends by itself; its exit status, or -1.
  int run_to_end(const std::map<std::string, std::string>& env) {
    start(env);
    auto st = svc::wait_exit(pid_, milliseconds(15000));
    if (!st) return -1;
    pid_ = -1;
    return WIFEXITED(*st) ? WEXITSTATUS(*st) : -1;
  }
  void start(const std::map<std::string, std::string>& env) {
    svc::Spawn s;
    s.argv = {(svc::bin_dir() / "korvane").string()};
    s.cwd = setup_;
    s.env = env;
    s.stdout_path = root_ / "stdout.txt";
    s.stderr_path = root_ / "stderr.txt";
    pid_ = svc::spawn(s);
    ASSERT_GT(pid_, 0);
  }
  std::string out() const { return svc::read_file(root_ / "stdout.txt"); }
  std::string err() const { return svc::read_file(root_ / "stderr.txt"); }

  fs::path root_, setup_;
  pid_t pid_ = -1;
};

struct StartCase {
  const char* name;
  std::optional<std::string> config;  // nullopt: no KORVANE.CFG
  bool c_elsewhere;                   // C: mapped on a folder that does not hold the set-up folder
  std::string message;                // "@" stands for the set-up folder
};

class StartProblem : public ServiceStart, public ::testing::WithParamInterface<StartCase> {};

// Each message goes to standard error alone, after the 5-second pause, and
// the status is 78: neither a script nor systemd takes it for success.
TEST_P(StartProblem, OwnMessageOnStandardErrorAndStatus78) {
  const StartCase& c = GetParam();
  if (c.config) svc::write_file(setup_ / "KORVANE.CFG", *c.config);
  std::map<std::string, std::string> env = {{"KORVANE_DRIVE_D", (root_ / "cdrom").string()}};
  if (c.c_elsewhere) env["KORVANE_DRIVE_C"] = (root_ / "cdrom").string();
  EXPECT_EQ(run_to_end(env), 78);
  std::string want = c.message;
  if (const auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, setup_.string());
  EXPECT_EQ(err(), want + "\n");
  EXPECT_EQ(out(), "") << "standard output is the activity lines' alone";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartProblem,
    ::testing::Values(
        StartCase{"missing_config", std::nullopt, false, "KORVANE.CFG not found in @"},
        StartCase{"no_request_dir_line", "VALID-DRIVES D\r\n", false, "KORVANE.CFG has no Request-Dir statement"},
        StartCase{"host_path", "REQUEST-DIR /srv/req\r\n", false,
                  "KORVANE.CFG: REQUEST-DIR /SRV/REQ is a host path: name the folder by its drive (C:\\REQ) and map "
                  "the drive with KORVANE_DRIVE_C"},
        StartCase{"equals_after_blank", "REQUEST-DIR = F:\\REQ\r\n", false,
                  "KORVANE.CFG: REQUEST-DIR \"= F:\\REQ\" does not begin with a drive: one character only stands "
                  "between the key and the folder (REQUEST-DIR F:\\REQ)"},
        StartCase{"unmapped_drive", "REQUEST-DIR F:\\REQ\r\n", false,
                  "KORVANE.CFG: REQUEST-DIR F:\\REQ is on drive F:, which is not mapped (set KORVANE_DRIVE_F to its "
                  "folder)"},
        StartCase{"working_directory_on_no_drive", "REQUEST-DIR C:\\REQ\r\n", true,
                  "No drive holds the working directory @"}),
    [](const auto& p) { return std::string(p.param.name); });

// A KORVANE.CFG saved with a byte-order mark is read as it stands.
TEST_F(ServiceStart, ByteOrderMarkIsSkipped) {
  svc::write_file(setup_ / "KORVANE.CFG", "\xEF\xBB\xBFREQUEST-DIR C:\\REQ\r\nLOGFILE C:\\K.LOG\r\n");
  svc::write_file(root_ / "cdrom" / "A.TXT", "alpha\r\n");
  start({{"KORVANE_DRIVE_D", (root_ / "cdrom").string()}});
  svc::put_file(setup_ / "REQ" / "LAN00001.REQ", "COPY D:\\A.TXT C:\\A.TXT\r\n");
  ASSERT_TRUE(svc::wait_until([&] { return !fs::exists(setup_ / "REQ" / "LAN00001.REQ"); }, milliseconds(15000)))
      << err();
  EXPECT_EQ(svc::read_file(setup_ / "A.TXT"), "alpha\r\n");
  kill(pid_, SIGTERM);
  auto st = svc::wait_exit(pid_, milliseconds(5000));
  pid_ = -1;
  EXPECT_TRUE(svc::exited_zero(st));
  EXPECT_EQ(err(), "");
}

// --help and --version are answered at once, whatever the working directory
// holds: nothing of start-up runs (no message, no pause).
struct ArgCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> in_stdout;  // each must appear
  std::string in_stderr;               // must appear; empty: standard error stays empty
};

class Arguments : public ServiceStart, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(Arguments, AnsweredAtOnce) {
  const ArgCase& c = GetParam();
  svc::Spawn s;
  s.argv = {(svc::bin_dir() / c.program).string()};
  s.argv.insert(s.argv.end(), c.args.begin(), c.args.end());
  s.cwd = setup_;  // no KORVANE.CFG here
  s.stdout_path = root_ / "stdout.txt";
  s.stderr_path = root_ / "stderr.txt";
  const pid_t pid = svc::spawn(s);
  auto st = svc::wait_exit(pid, milliseconds(4000));  // below the start-up pause
  if (!st) svc::stop(pid);
  ASSERT_TRUE(st) << "no answer before the start-up pause would have ended";
  ASSERT_TRUE(WIFEXITED(*st));
  EXPECT_EQ(WEXITSTATUS(*st), c.status);
  for (const std::string& want : c.in_stdout) EXPECT_NE(out().find(want), std::string::npos) << want << "\n" << out();
  if (c.in_stderr.empty()) {
    EXPECT_EQ(err(), "");
  } else {
    EXPECT_NE(err().find(c.in_stderr), std::string::npos) << err();
    EXPECT_EQ(out(), "");
  }
  EXPECT_EQ(out().find("Request-Dir"), std::string::npos) << "start-up ran";
}

const std::vector<std::string> kUsageNames = {"KORVANE.CFG", "KORVANE_DRIVE_<L>", "COMSPEC"};

std::vector<std::string> usage_of(const char* page) {
  std::vector<std::string> v = kUsageNames;
  v.push_back(page);
  v.push_back("Usage:");
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Arguments,
    ::testing::Values(
        ArgCase{"korvane_help", "korvane", {"--help"}, 0, usage_of("korvane(1)"), ""},
        ArgCase{"korvane_help_names_every_form",
                "korvane",
                {"--help"},
                0,
                {"korvane --check\n", "korvane --view [--pid PID] [FOLDER|NAME]\n",
                 "korvane --status [--prometheus] [--pid PID] [FOLDER|NAME]\n", "SIGHUP reads KORVANE.CFG anew"},
                ""},
        ArgCase{"korvane_check_and_more", "korvane", {"--check", "x"}, 2, {}, "unexpected argument 'x'"},
        ArgCase{"korvane_h", "korvane", {"-h"}, 0, usage_of("korvane(1)"), ""},
        ArgCase{"korvane_version", "korvane", {"--version"}, 0, {"korvane 1.15"}, ""},
        ArgCase{"korvane_other_argument", "korvane", {"site"}, 2, {}, "unexpected argument 'site'"},
        ArgCase{"korvane_help_and_more", "korvane", {"--help", "x"}, 2, {}, "unexpected argument 'x'"},
        ArgCase{"cmd_slash_question", "korvane-cmd", {"/?"}, 0, usage_of("korvane-cmd(1)"), ""},
        ArgCase{"cmd_help", "korvane-cmd", {"--help"}, 0, usage_of("korvane-cmd(1)"), ""},
        ArgCase{"cmd_help_names_every_exit_status",
                "korvane-cmd",
                {"/?"},
                0,
                {"\n  0   ", "\n  1   ", "\n  61  ", "\n  62  ", "\n  63  ", "\n  64  "},
                ""},
        ArgCase{"cmd_version", "korvane-cmd", {"--version"}, 0, {"korvane-cmd 1.15"}, ""},
        ArgCase{"cmd_argument_without_c", "korvane-cmd", {"LAN00001.BAT"}, 1, {}, "unexpected argument 'LAN00001.BAT'"}),
    [](const auto& p) { return std::string(p.param.name); });

// The rows of the pane, as capture-pane gives them.
std::vector<std::string> rows_of(const std::string& screen) { return svc::split_lines(screen, "\n"); }

// A start-up message longer than the terminal is broken at a blank into lines
// of at most 80 columns, never cut in the middle of a word by the terminal.
TEST(StartupMessage, LongerThanTheTerminalIsBrokenAtABlank) {
  Site site;
  site.config("REQUEST-DIR F:\\REQ\r\n");
  site.start();
  const std::string message =
      "KORVANE.CFG: REQUEST-DIR F:\\REQ is on drive F:, which is not mapped (set KORVANE_DRIVE_F to its folder)";
  ASSERT_TRUE(wait_until([&] { return site.ended(); }, 20s)) << site.screen();
  EXPECT_EQ(site.exit_status(), 78);
  const std::vector<std::string> rows = rows_of(site.screen());
  std::string joined;
  for (const std::string& row : rows) {
    if (joined.empty() && row.rfind("KORVANE.CFG: ", 0) != 0) continue;
    EXPECT_LE(row.size(), 80u) << row;
    joined += (joined.empty() ? "" : " ") + row;
    if (joined.size() >= message.size()) break;
  }
  EXPECT_EQ(joined, message) << site.screen();
}

// A request whose commands fail: each message is an activity line of its own
// below the request's lines, in the log too, and the screen keeps its frame.
TEST(FailingLine, ShownAsActivityLoggedAndTheScreenKeepsItsLayout) {
  Site site;
  site.standard_config();
  write_file(site.d() / "FILES" / "A.TXT", "alpha\r\n");
  site.start();
  ASSERT_TRUE(wait_until([&] { return site.screen_has("Recent Activity"); })) << site.screen();
  const std::vector<std::string> before = rows_of(site.screen());
  site.drop_request("LAN00002.REQ",
                    "COPY D:\\FILES\\NONE.TXT X:\\OUT\\A.TXT\r\n"
                    "FROB D:\\FILES\\A.TXT X:\\A.TXT\r\n"
                    "COPY D:\\FILES\\A.TXT X:\\A.TXT\r\n");
  ASSERT_TRUE(wait_until([&] { return !fs::exists(site.req() / "LAN00002.REQ"); })) << site.screen();
  ASSERT_TRUE(wait_until([&] { return site.screen_has("Bad command or file name"); }, 5s)) << site.screen();

  const std::vector<std::string> rows = rows_of(site.screen());
  ASSERT_GE(rows.size(), 25u);
  for (int r : {0, 1, 3, 5, 24}) EXPECT_EQ(rows[static_cast<std::size_t>(r)], before[static_cast<std::size_t>(r)]) << "row " << r + 1;
  const std::string box = "\u2551                 \u2551  \u2551";
  const std::vector<std::string> shown = {"    File not found - D:\\FILES\\NONE.TXT",
                                          "    Bad command or file name"};
  // Rows 7 to 10: the request and its three lines; rows 11 and 12 the messages.
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const std::string& row = rows[10 + i];
    EXPECT_NE(row.find("\u2551  \u2551" + shown[i]), std::string::npos) << "row " << 11 + i << ": " << row;
    EXPECT_EQ(row.size(), before[10 + i].size()) << "row " << 11 + i << " overruns the box: " << row;
  }
  EXPECT_EQ(rows[12].find(box + std::string(57, ' ') + "\u2551"), 0u) << rows[12];
  EXPECT_TRUE(fs::exists(site.c() / "A.TXT")) << "the good line is carried out";

  const std::string log = read_file(site.c() / "KORVANE.LOG");
  const auto request = log.find("C:\\REQ\\LAN00002.REQ");
  ASSERT_NE(request, std::string::npos) << log;
  std::string messages;
  for (const std::string& m : shown) messages += m + "\r\n";
  EXPECT_NE(log.find(messages, request), std::string::npos) << log;

  // Ctrl-C: the picture stays where it is on this terminal of 25 rows.
  site.keys("C-c");
  ASSERT_TRUE(wait_until([&] { return site.ended(); }, 5s)) << site.screen();
  EXPECT_EQ(site.exit_status(), 0);
  EXPECT_EQ(rows_of(site.screen()), rows) << site.screen();
  EXPECT_TRUE(site.terminal_restored());
}

}  // namespace
}  // namespace korvane_e2e
