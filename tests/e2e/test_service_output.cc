// korvane run as a service runs it: standard input from /dev/null, standard
// output to a file. It carries out requests, writes each activity line to
// that file as one UTF-8 line, and a signal ends it with status 0 at its next
// poll, never in the middle of a request.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <regex>

#include "e2e/service_proc.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The activity lines of the log (code page 437, CR LF) as the service output
// shows them (UTF-8, one line each).
std::vector<std::string> log_as_utf8(const std::string& log) {
  std::vector<std::string> lines = svc::split_lines(log, "\r\n");
  for (auto& l : lines) {
    for (size_t at = l.find(svc::kArrowCp437); at != std::string::npos;
         at = l.find(svc::kArrowCp437, at + svc::kArrowUtf8.size())) {
      l.replace(at, svc::kArrowCp437.size(), svc::kArrowUtf8);
    }
  }
  return lines;
}

class ServiceOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(svc::bin_dir().empty()) << "KORVANE_BIN_DIR is not set";
    root_ = svc::make_temp_dir("service");
    ASSERT_FALSE(root_.empty());
    setup_ = root_ / "setup";  // drive C: (the working directory)
    cdrom_ = root_ / "cdrom";  // drive D:
    fs::create_directories(setup_ / "REQ");
    fs::create_directories(setup_ / "OUT");  // COPY makes no folders
    fs::create_directories(cdrom_);
    out_ = root_ / "stdout.txt";
  }

  void TearDown() override {
    svc::stop(korvane_);
    for (pid_t h : holders_) svc::stop(h, milliseconds(500));
    if (!root_.empty()) fs::remove_all(root_);
  }

  void write_config() {
    svc::write_file(setup_ / "KORVANE.CFG",
                    svc::dos_lines({"REQUEST-DIR C:\\REQ", "VALID-DRIVES D", "COUNTRY 44",
                                    "LOGFILE C:\\KORVANE.LOG"}));
  }

  void start(const std::map<std::string, std::string>& extra_env = {}) {
    svc::Spawn s;
    s.argv = {(svc::bin_dir() / "korvane").string()};
    s.cwd = setup_;
    s.env = {{"KORVANE_DRIVE_D", cdrom_.string()}};
    s.env.insert(extra_env.begin(), extra_env.end());
    s.stdout_path = out_;
    s.stderr_path = root_ / "stderr.txt";
    korvane_ = svc::spawn(s);
    ASSERT_GT(korvane_, 0);
  }

  // The service output's lines after its first, which names what is served.
  std::vector<std::string> output_lines() {
    std::vector<std::string> lines = svc::split_lines(svc::read_file(out_), "\n");
    if (!lines.empty() && lines.front().rfind("korvane serves ", 0) == 0) lines.erase(lines.begin());
    return lines;
  }

  bool gone(const fs::path& p) { return !fs::exists(p); }

  // A second process that holds the file open for reading until stopped.
  pid_t hold_open(const fs::path& p) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(p.c_str(), O_RDONLY);
      char c = fd >= 0 ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
    holders_.push_back(pid);
    return c == 'y' ? pid : -1;
  }

  fs::path root_, setup_, cdrom_, out_;
  pid_t korvane_ = -1;
  std::vector<pid_t> holders_;
};

TEST_F(ServiceOutput, EachActivityLineIsOneLineOnStdout) {
  write_config();
  svc::write_file(cdrom_ / "A.TXT", "alpha\r\n");
  svc::write_file(cdrom_ / "SUB" / "B.TXT", std::string(100000, 'b'));
  start();
  const fs::path req = setup_ / "REQ" / "LAN00001.REQ";
  svc::put_file(req, svc::dos_lines({"COPY D:\\A.TXT X:\\OUT\\A.TXT", "COPY d:\\sub\\b.txt X:\\OUT\\B.TXT"}));

  ASSERT_TRUE(svc::wait_until([&] { return gone(req); }, milliseconds(20000)))
      << "the request was not carried out; stdout:\n" << svc::read_file(out_);
  EXPECT_EQ(svc::read_file(setup_ / "OUT" / "A.TXT"), "alpha\r\n");
  EXPECT_TRUE(svc::read_file(setup_ / "OUT" / "B.TXT") == std::string(100000, 'b'));
  EXPECT_FALSE(fs::exists(setup_ / "REQ" / "LAN00001.BAT"));

  // The first line names the request folder and each drive with its folder;
  // then every activity line of the log, and nothing else, is on stdout.
  const std::string served = "korvane serves the request folder C:\\REQ\\ (" + (setup_ / "REQ").string() +
                             "); drives C: " + setup_.string() + ", D: " + cdrom_.string();
  EXPECT_EQ(svc::split_lines(svc::read_file(out_), "\n").front(), served);
  const std::string log = svc::read_file(setup_ / "KORVANE.LOG");
  ASSERT_TRUE(svc::wait_until([&] { return output_lines().size() >= 3; }, milliseconds(2000)));
  const std::vector<std::string> lines = output_lines();
  ASSERT_EQ(lines.size(), 3u) << svc::read_file(out_);
  EXPECT_EQ(lines, log_as_utf8(log));
  EXPECT_EQ(lines[0].rfind("C:\\REQ\\LAN00001.REQ  ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], svc::kArrowUtf8 + " D:\\A.TXT ");
  EXPECT_EQ(lines[2], svc::kArrowUtf8 + " D:\\SUB\\B.TXT ");
  EXPECT_EQ(svc::read_file(out_).find('\x1b'), std::string::npos) << "nothing is drawn";

  // SIGTERM ends the idle service at its next poll, with status 0.
  kill(korvane_, SIGTERM);
  auto st = svc::wait_exit(korvane_, milliseconds(5000));
  ASSERT_TRUE(st) << "korvane did not end after SIGTERM";
  korvane_ = -1;
  EXPECT_TRUE(svc::exited_zero(st)) << "wait status " << *st;
}

// A batch the request calls may print anything: a line of 8 MiB without an
// end, then 20,000 short ones. The long line reaches the service output cut
// to kLongestOutputLine bytes, the log and the screen get the run's first
// 5,000 lines, then one line telling how many more there were, and the
// request is carried out.
TEST_F(ServiceOutput, AFloodOfOutputIsRecordedCutAndBounded) {
  constexpr int kShort = 20000;
  constexpr std::size_t kRecorded = 5000;
  constexpr std::size_t kCut = 4096;
  write_config();
  std::string flood(8u << 20, 'x');
  flood += "\r\n";
  for (int i = 1; i <= kShort; ++i) flood += "line " + std::to_string(i) + "\r\n";
  svc::write_file(cdrom_ / "FLOOD.TXT", flood);
  svc::write_file(cdrom_ / "A.TXT", "alpha\r\n");
  svc::write_file(setup_ / "JOBS" / "FLOOD.BAT", svc::dos_lines({"@ECHO OFF", "TYPE D:\\FLOOD.TXT"}));
  start();
  const fs::path req = setup_ / "REQ" / "LAN00001.REQ";
  svc::put_file(req, svc::dos_lines({"CALL C:\\JOBS\\FLOOD.BAT", "COPY D:\\A.TXT X:\\OUT\\A.TXT"}));
  ASSERT_TRUE(svc::wait_until([&] { return gone(req); }, milliseconds(60000)))
      << "the request was not carried out; stdout:\n" << svc::read_file(out_).substr(0, 2000);
  EXPECT_EQ(svc::read_file(setup_ / "OUT" / "A.TXT"), "alpha\r\n");

  const std::string prefix = "C:\\REQ\\LAN00001.REQ  ";
  const std::string note = prefix + std::to_string(kShort + 1 - kRecorded) + " more lines of output left out";
  ASSERT_TRUE(svc::wait_until([&] { return svc::read_file(out_).find(note) != std::string::npos; }, milliseconds(5000)))
      << "no line tells of the lines left out";
  std::size_t shown = 0, longest = 0;
  for (const std::string& l : output_lines()) {
    longest = std::max(longest, l.size());
    if (l.rfind(prefix + "line ", 0) == 0 || l.rfind(prefix + "xxx", 0) == 0) ++shown;
  }
  EXPECT_EQ(shown, kRecorded);
  EXPECT_EQ(longest, prefix.size() + kCut) << "the long line is not cut to its length";
  EXPECT_NE(svc::read_file(out_).find(prefix + std::string(kCut, 'x') + "\n"), std::string::npos);
  std::size_t logged = 0;
  for (const std::string& l : svc::split_lines(svc::read_file(setup_ / "KORVANE.LOG"), "\r\n"))
    if (l.rfind("    line ", 0) == 0 || l.rfind("    xxx", 0) == 0) ++logged;
  EXPECT_EQ(logged, kRecorded);
}

// Standard output that takes nothing (a full disk) costs the mirror only:
// requests are carried out and logged, and standard error says so once.
TEST_F(ServiceOutput, StandardOutputThatTakesNothingIsToldOnce) {
  write_config();
  svc::write_file(cdrom_ / "A.TXT", "alpha\r\n");
  out_ = "/dev/full";
  start();
  for (const char* n : {"1", "2"}) {
    const fs::path req = setup_ / "REQ" / (std::string("LAN0000") + n + ".REQ");
    svc::put_file(req, svc::dos_lines({std::string("COPY D:\\A.TXT X:\\OUT\\A") + n + ".TXT"}));
    ASSERT_TRUE(svc::wait_until([&] { return gone(req); }, milliseconds(20000))) << req << " was not carried out";
    EXPECT_EQ(svc::read_file(setup_ / "OUT" / (std::string("A") + n + ".TXT")), "alpha\r\n");
  }
  EXPECT_EQ(svc::split_lines(svc::read_file(setup_ / "KORVANE.LOG"), "\r\n").size(), 4u);
  kill(korvane_, SIGTERM);
  auto st = svc::wait_exit(korvane_, milliseconds(5000));
  ASSERT_TRUE(st) << "korvane did not end after SIGTERM";
  korvane_ = -1;
  EXPECT_TRUE(svc::exited_zero(st)) << "wait status " << *st;
  const std::string err = svc::read_file(root_ / "stderr.txt");
  const std::string told = "korvane: standard output takes no more lines: No space left on device\n";
  const std::size_t at = err.find(told);
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find(told, at + 1), std::string::npos) << "told more than once:\n" << err;
}

// A start-up problem goes to standard error, standard output stays the
// activity lines' alone, and the status says it failed.
TEST_F(ServiceOutput, StartupMessageOnStandardError) {
  start();  // no KORVANE.CFG
  auto st = svc::wait_exit(korvane_, milliseconds(10000));
  ASSERT_TRUE(st) << "korvane did not end without its configuration";
  korvane_ = -1;
  ASSERT_TRUE(WIFEXITED(*st));
  EXPECT_EQ(WEXITSTATUS(*st), 78);
  EXPECT_EQ(svc::read_file(out_), "");
  EXPECT_EQ(svc::read_file(root_ / "stderr.txt"), "KORVANE.CFG not found in " + fs::canonical(setup_).string() + "\n");
}

// JOURNAL_STREAM value naming the file `p` (made when missing): what a
// service manager sets when that file is the journal's stream.
std::string journal_stream_of(const fs::path& p) {
  if (!fs::exists(p)) svc::write_file(p, "");
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Where standard output is the journal's stream, each of its lines carries
// the journal priority of what it says: a request's lines are news, the
// interpreter's message a failure. Standard error, which is not that stream,
// gets its lines unmarked.
TEST_F(ServiceOutput, LinesCarryJournalPrioritiesOnlyOnTheJournalStream) {
  write_config();
  svc::write_file(cdrom_ / "A.TXT", "alpha\r\n");
  start({{"JOURNAL_STREAM", journal_stream_of(out_)}});
  const fs::path req = setup_ / "REQ" / "LAN00001.REQ";
  svc::put_file(req, svc::dos_lines({"COPY D:\\A.TXT X:\\OUT\\A.TXT", "COPY D:\\NONE.TXT X:\\OUT\\B.TXT"}));
  ASSERT_TRUE(svc::wait_until([&] { return gone(req) && output_lines().size() >= 5; }, milliseconds(20000)))
      << svc::read_file(out_);
  const std::vector<std::string> lines = output_lines();
  ASSERT_EQ(lines.size(), 5u) << svc::read_file(out_);
  EXPECT_EQ(lines[0].rfind("<6>korvane serves the request folder C:\\REQ\\ ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("<6>C:\\REQ\\LAN00001.REQ  ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "<6>" + svc::kArrowUtf8 + " D:\\A.TXT ");
  EXPECT_EQ(lines[3], "<6>" + svc::kArrowUtf8 + " D:\\NONE.TXT ");
  EXPECT_EQ(lines[4], "<3>C:\\REQ\\LAN00001.REQ  File not found - D:\\NONE.TXT");
  const std::string err = svc::read_file(root_ / "stderr.txt");
  EXPECT_EQ(err.find('<'), std::string::npos) << err;
}

// A start-up that cannot go on, with standard error on the journal: its line
// is a failure's, for `journalctl -p err`.
TEST_F(ServiceOutput, StartupFailureIsAnErrorInTheJournal) {
  start({{"JOURNAL_STREAM", journal_stream_of(root_ / "stderr.txt")}});  // no KORVANE.CFG
  auto st = svc::wait_exit(korvane_, milliseconds(10000));
  ASSERT_TRUE(st) << "korvane did not end without its configuration";
  korvane_ = -1;
  EXPECT_EQ(svc::read_file(root_ / "stderr.txt"), "<3>KORVANE.CFG not found in " + fs::canonical(setup_).string() + "\n");
}

// A signal during a request is taken once the request is complete: here the
// request waits for a destination that another process holds open.
// SIGTERM during the wait for a destination ends the service at once, with
// status 0; the request stays, and the service output says so.
TEST_F(ServiceOutput, SigtermDuringTheDestinationWaitEndsAtOnceAndKeepsTheRequest) {
  write_config();
  svc::write_file(setup_ / "OUT" / "HELD.TXT", "held\r\n");
  start();
  pid_t holder = hold_open(setup_ / "OUT" / "HELD.TXT");
  ASSERT_GT(holder, 0);
  const fs::path req = setup_ / "REQ" / "LAN00002.REQ";
  // The source is missing: the copy fails and leaves HELD.TXT (and its holder) as it is.
  svc::put_file(req, svc::dos_lines({"COPY D:\\NONE.TXT C:\\OUT\\HELD.TXT"}));

  // In hand: its lines are shown and its batch has run and is gone.
  ASSERT_TRUE(svc::wait_until(
      [&] { return output_lines().size() >= 2 && gone(setup_ / "REQ" / "LAN00002.BAT"); },
      milliseconds(20000)))
      << svc::read_file(out_);
  // The interpreter's message names its request.
  ASSERT_TRUE(svc::wait_until([&] { return output_lines().size() >= 3; }, milliseconds(5000))) << svc::read_file(out_);
  EXPECT_EQ(output_lines()[2], "C:\\REQ\\LAN00002.REQ  File not found - D:\\NONE.TXT") << svc::read_file(out_);
  kill(korvane_, SIGTERM);
  auto st = svc::wait_exit(korvane_, milliseconds(8000));
  ASSERT_TRUE(st) << "korvane waited for the destination";
  korvane_ = -1;
  EXPECT_TRUE(svc::exited_zero(st));
  EXPECT_TRUE(svc::running(holder)) << "the destination was released meanwhile";
  EXPECT_TRUE(fs::exists(req)) << "the request went";
  EXPECT_EQ(output_lines().back(), "C:\\REQ\\LAN00002.REQ  interrupted: kept for a later run") << svc::read_file(out_);
  svc::stop(holder, milliseconds(1000));
}

// SIGHUP reads KORVANE.CFG anew between requests and says what changed; a
// file that start-up would refuse is refused and the settings stay; a
// service is never ended by it.
TEST_F(ServiceOutput, SighupReadsTheConfigurationAnewAndSaysWhatChanged) {
  write_config();
  svc::write_file(cdrom_ / "A.TXT", "alpha\r\n");
  fs::create_directories(setup_ / "IN");
  start();
  const auto says = [&](const std::string& line) {
    return svc::wait_until([&] { return svc::read_file(out_).find(line + "\n") != std::string::npos; },
                           milliseconds(10000));
  };
  ASSERT_TRUE(says("korvane serves the request folder C:\\REQ\\ (" + (setup_ / "REQ").string() + "); drives C: " +
                   setup_.string() + ", D: " + cdrom_.string()));
  kill(korvane_, SIGHUP);
  ASSERT_TRUE(says("KORVANE.CFG read again: no change")) << svc::read_file(out_);

  svc::write_file(setup_ / "KORVANE.CFG", svc::dos_lines({"REQUEST-DIR C:\\IN", "VALID-DRIVES D E", "COUNTRY 1",
                                                          "LOGFILE C:\\NEW.LOG"}));
  kill(korvane_, SIGHUP);
  for (const char* change : {"REQUEST-DIR C:\\IN\\ (was C:\\REQ\\)", "LOGFILE C:\\NEW.LOG (was C:\\KORVANE.LOG)",
                             "VALID-DRIVES D: E: (was D:)", "COUNTRY 1 (was 44)"}) {
    EXPECT_TRUE(says(std::string("KORVANE.CFG read again: ") + change)) << svc::read_file(out_);
  }
  // Served from the new folder, logged in the new log, dated in the new style.
  const fs::path req = setup_ / "IN" / "LAN00001.REQ";
  svc::put_file(req, svc::dos_lines({"COPY D:\\A.TXT C:\\OUT\\A.TXT"}));
  ASSERT_TRUE(svc::wait_until([&] { return gone(req); }, milliseconds(20000))) << svc::read_file(out_);
  EXPECT_EQ(svc::read_file(setup_ / "OUT" / "A.TXT"), "alpha\r\n");
  const std::string new_log = svc::read_file(setup_ / "NEW.LOG");
  EXPECT_TRUE(std::regex_search(new_log, std::regex(R"(C:\\IN\\LAN00001\.REQ  [ 1]\d/\d\d/\d\d )"))) << new_log;
  EXPECT_EQ(svc::read_file(setup_ / "KORVANE.LOG").find("LAN00001"), std::string::npos);

  // A file start-up would refuse: refused, said, and the settings stay.
  svc::write_file(setup_ / "KORVANE.CFG", svc::dos_lines({"REQUESTDIR C:\\REQ"}));
  kill(korvane_, SIGHUP);
  ASSERT_TRUE(says("Settings kept: KORVANE.CFG has no Request-Dir statement")) << svc::read_file(out_);
  svc::put_file(req, svc::dos_lines({"COPY D:\\A.TXT C:\\OUT\\B.TXT"}));
  ASSERT_TRUE(svc::wait_until([&] { return gone(req); }, milliseconds(20000))) << svc::read_file(out_);
  EXPECT_EQ(svc::read_file(setup_ / "OUT" / "B.TXT"), "alpha\r\n");
  EXPECT_TRUE(svc::running(korvane_));
}

// SIGHUP in the middle of a request stops nothing: the interpreter at work
// is not told to stop and runs the batch to its end, the request is
// completed, and KORVANE.CFG is read anew after it. The interpreter (COMSPEC)
// waits on a FIFO until the test has sent the SIGHUP.
TEST_F(ServiceOutput, SighupDuringARunIsTakenAfterTheRequest) {
  write_config();
  svc::write_file(cdrom_ / "A.TXT", "alpha\r\n");
  const fs::path fifo = root_ / "go";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path marker = root_ / "started";
  const fs::path script = root_ / "slow-interpreter.sh";
  svc::write_file(script, "#!/bin/sh\ntouch '" + marker.string() + "'\nread go < '" + fifo.string() + "'\nexec '" +
                              (svc::bin_dir() / "korvane-cmd").string() + "' \"$@\"\n");
  fs::permissions(script, fs::perms::owner_all);
  start({{"COMSPEC", script.string()}});
  const fs::path req = setup_ / "REQ" / "LAN00001.REQ";
  svc::put_file(req, svc::dos_lines({"COPY D:\\A.TXT C:\\OUT\\A.TXT"}));
  ASSERT_TRUE(svc::wait_until([&] { return fs::exists(marker); }, milliseconds(20000))) << svc::read_file(out_);
  kill(korvane_, SIGHUP);
  {
    std::ofstream(fifo) << "go\n";
  }
  ASSERT_TRUE(svc::wait_until([&] { return gone(req); }, milliseconds(20000))) << svc::read_file(out_);
  EXPECT_EQ(svc::read_file(setup_ / "OUT" / "A.TXT"), "alpha\r\n") << svc::read_file(out_) << svc::read_file(root_ / "stderr.txt");
  ASSERT_TRUE(svc::wait_until(
      [&] { return svc::read_file(out_).find("KORVANE.CFG read again: no change\n") != std::string::npos; },
      milliseconds(10000)))
      << svc::read_file(out_);
  const std::string out = svc::read_file(out_);
  EXPECT_EQ(out.find("interrupted"), std::string::npos) << out;
  EXPECT_LT(out.find("LAN00001.REQ"), out.find("KORVANE.CFG read again")) << out;
  EXPECT_TRUE(svc::running(korvane_));
}

// The logs' rotation the package ships, run by the real logrotate beside a
// running korvane: the old log keeps what it had, and the next line goes to
// a new one under the log's name, with no signal to korvane.
TEST_F(ServiceOutput, LogRotatedByTheShippedRotationGoesOnInANewFile) {
  const auto logrotate = svc::find_program("logrotate");
  if (!logrotate) GTEST_SKIP() << "logrotate is not installed (package logrotate)";
  const char* src = std::getenv("KORVANE_SOURCE_DIR");
  ASSERT_TRUE(src) << "KORVANE_SOURCE_DIR is not set";
  std::string conf = svc::read_file(fs::path(src) / "dist" / "korvane.logrotate");
  const struct passwd* user = getpwuid(geteuid());
  const struct group* group = getgrgid(getegid());
  ASSERT_TRUE(user && group);
  const std::string owner = std::string(user->pw_name) + " " + group->gr_name;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"/srv/korvane/*/KORVANE.LOG",
                                                                     (setup_ / "KORVANE.LOG").string()},
                                 {"su korvane korvane", "su " + owner}, {"0644 korvane korvane", "0644 " + owner}}) {
    const std::size_t at = conf.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    conf.replace(at, from.size(), to);
  }
  svc::write_file(root_ / "rotate.conf", conf);
  write_config();
  svc::write_file(cdrom_ / "A.TXT", "alpha\r\n");
  start();
  const fs::path req = setup_ / "REQ" / "LAN00001.REQ";
  svc::put_file(req, svc::dos_lines({"COPY D:\\A.TXT X:\\OUT\\A.TXT"}));
  ASSERT_TRUE(svc::wait_until([&] { return gone(req); }, milliseconds(20000))) << svc::read_file(out_);
  const std::string before = svc::read_file(setup_ / "KORVANE.LOG");
  ASSERT_NE(before.find("LAN00001.REQ"), std::string::npos) << before;

  svc::Spawn s;
  s.argv = {logrotate->string(), "-f", "-s", (root_ / "rotate.state").string(), (root_ / "rotate.conf").string()};
  const svc::Ran r = svc::run(s, root_, milliseconds(30000));
  ASSERT_TRUE(svc::exited_zero(r.status)) << r.output;
  EXPECT_EQ(svc::read_file(setup_ / "KORVANE.LOG.1"), before);

  const fs::path next = setup_ / "REQ" / "LAN00002.REQ";
  svc::put_file(next, svc::dos_lines({"COPY D:\\A.TXT X:\\OUT\\B.TXT"}));
  ASSERT_TRUE(svc::wait_until([&] { return gone(next); }, milliseconds(20000))) << svc::read_file(out_);
  const std::string after = svc::read_file(setup_ / "KORVANE.LOG");
  EXPECT_NE(after.find("LAN00002.REQ"), std::string::npos) << after;
  EXPECT_EQ(after.find("LAN00001.REQ"), std::string::npos) << after;
  EXPECT_EQ(svc::read_file(setup_ / "KORVANE.LOG.1"), before);
}

// SIGTERM and SIGINT end the program, an idle one at once.
class ServiceSignal : public ServiceOutput, public ::testing::WithParamInterface<int> {};

TEST_P(ServiceSignal, EndsIdleServiceWithStatusZero) {
  write_config();
  start();
  // Started and idle: the poll has drawn nothing and logged nothing, so give
  // it a moment past start-up.
  std::this_thread::sleep_for(milliseconds(500));
  ASSERT_TRUE(svc::running(korvane_));
  kill(korvane_, GetParam());
  auto st = svc::wait_exit(korvane_, milliseconds(5000));
  ASSERT_TRUE(st) << "korvane did not end after signal " << GetParam();
  korvane_ = -1;
  EXPECT_TRUE(svc::exited_zero(st)) << "wait status " << *st;
}

INSTANTIATE_TEST_SUITE_P(Signals, ServiceSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

}  // namespace

namespace {

// The unit as installed (ExecStart naming this build's korvane) passes
// systemd's own check.
TEST(ServiceUnit, PassesSystemdAnalyzeVerify) {
  auto analyze = svc::find_program("systemd-analyze");
  if (!analyze) GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
  const char* src = std::getenv("KORVANE_SOURCE_DIR");
  ASSERT_TRUE(src) << "KORVANE_SOURCE_DIR is not set";
  std::string unit = svc::read_file(std::filesystem::path(src) / "dist" / "korvane@.service.in");
  ASSERT_NE(unit.find("@KORVANE_BINDIR@"), std::string::npos);
  unit.replace(unit.find("@KORVANE_BINDIR@"), 16, svc::bin_dir().string());
  std::filesystem::path dir = svc::make_temp_dir("unit");
  svc::write_file(dir / "korvane@.service", unit);
  svc::Spawn s;
  // The manual pages are checked below, from the source tree.
  s.argv = {analyze->string(), "verify", "--man=no", (dir / "korvane@site.service").string()};
  svc::Ran r = svc::run(s, dir, std::chrono::milliseconds(30000));
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(svc::exited_zero(r.status)) << r.output;
  EXPECT_EQ(r.output, "") << "systemd-analyze had remarks";
}

// The bounds that keep a hostile request from the machine: files made for
// clients never writable by all, memory and tasks bounded, no set-user-ID
// files, no new privileges.
TEST(ServiceUnit, BoundsWhatARunCanDo) {
  const char* src = std::getenv("KORVANE_SOURCE_DIR");
  ASSERT_TRUE(src) << "KORVANE_SOURCE_DIR is not set";
  const std::string unit = svc::read_file(std::filesystem::path(src) / "dist" / "korvane@.service.in");
  for (const char* line : {"\nUMask=0022\n", "\nMemoryMax=512M\n", "\nTasksMax=64\n", "\nRestrictSUIDSGID=yes\n",
                           "\nNoNewPrivileges=yes\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line;
}

// systemctl reload is SIGHUP to korvane alone, which reads KORVANE.CFG anew
// (tested above) and is never ended by it.
TEST(ServiceUnit, ReloadIsSighupToKorvane) {
  const char* src = std::getenv("KORVANE_SOURCE_DIR");
  ASSERT_TRUE(src) << "KORVANE_SOURCE_DIR is not set";
  const std::string unit = svc::read_file(std::filesystem::path(src) / "dist" / "korvane@.service.in");
  EXPECT_NE(unit.find("\nExecReload=/bin/kill -HUP $MAINPID\n"), std::string::npos) << unit;
}

// The manual pages format without a warning.
TEST(ServiceUnit, ManualPagesFormatCleanly) {
  auto man = svc::find_program("man");
  if (!man) GTEST_SKIP() << "man is not installed (package man-db)";
  const char* src = std::getenv("KORVANE_SOURCE_DIR");
  ASSERT_TRUE(src) << "KORVANE_SOURCE_DIR is not set";
  std::filesystem::path dir = svc::make_temp_dir("man");
  for (const char* page : {"korvane.1", "korvane-cmd.1"}) {
    svc::Spawn s;
    s.argv = {man->string(), "--warnings", "-l", (std::filesystem::path(src) / "man" / page).string()};
    s.env = {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}};
    s.stdout_path = dir / "page.txt";
    s.stderr_path = dir / "warnings.txt";
    pid_t pid = svc::spawn(s);
    auto st = svc::wait_exit(pid, std::chrono::milliseconds(30000));
    if (!st) svc::stop(pid);
    EXPECT_TRUE(svc::exited_zero(st)) << page;
    EXPECT_EQ(svc::read_file(dir / "warnings.txt"), "") << page;
    EXPECT_NE(svc::read_file(dir / "page.txt").find("SYNOPSIS"), std::string::npos) << page;
    std::filesystem::remove(dir / "page.txt");
    std::filesystem::remove(dir / "warnings.txt");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
