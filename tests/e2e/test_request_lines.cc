// Request lines through the running korvane, run as a service: each line's
// batch line (kept by an interpreter that saves the batch, then runs the real
// korvane-cmd on it) or its refusal, and what the line did on the drives.
// Lines the translation moves onto the request drive are carried out; lines
// korvane-cmd would read otherwise (and so write where nothing was moved) are
// refused, leave every drive as it was and count as failures in --status and
// the Prometheus text. korvane's own messages fit the activity box and never
// read as a request's activity line; the service output names the request.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

#include "e2e/service_proc.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Every file and folder below `root`, with the size of each file.
std::map<std::string, std::uintmax_t> tree_of(const fs::path& root) {
  std::map<std::string, std::uintmax_t> tree;
  for (const auto& e : fs::recursive_directory_iterator(root))
    tree[fs::relative(e.path(), root).string()] = e.is_regular_file() ? e.file_size() : 0;
  return tree;
}

std::map<std::string, std::string> keys_of(const std::string& text) {
  std::map<std::string, std::string> keys;
  for (const auto& line : svc::split_lines(text, "\n")) {
    const auto colon = line.find(": ");
    if (colon != std::string::npos) keys[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return keys;
}

std::string capitals(std::string s) {
  for (char& c : s) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return s;
}

class RequestLines : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(svc::bin_dir().empty()) << "KORVANE_BIN_DIR is not set";
    root_ = svc::make_temp_dir("lines");
    ASSERT_FALSE(root_.empty());
    root_ = fs::canonical(root_);
    setup_ = root_ / "setup";      // C:, the working directory
    staging_ = root_ / "staging";  // F:, the request drive, and X:, the clients' letter for it
    cdrom_ = root_ / "cdrom";      // D:
    saved_ = root_ / "saved";      // the batches, as the interpreter got them
    runtime_ = root_ / "runtime";
    for (const fs::path& p : {setup_, staging_ / "REQ", staging_ / "DL", cdrom_ / "FILES", saved_, runtime_})
      fs::create_directories(p);
    fs::permissions(runtime_, fs::perms::owner_all);
    svc::write_file(setup_ / "KORVANE.CFG",
                    svc::dos_lines({"REQUEST-DIR F:\\REQ", "VALID-DRIVES D", "LOGFILE F:\\KORVANE.LOG"}));
    svc::write_file(cdrom_ / "FILES" / "A.ZIP", "the staged file\r\n");
    // The batch is saved under its own name before korvane-cmd runs it.
    const std::string saver = "#!/bin/sh\nname=${2##*\\\\}\ncp \"" + (staging_ / "REQ").string() + "/$name\" \"" +
                              saved_.string() + "/$name\"\nexec \"" + (svc::bin_dir() / "korvane-cmd").string() +
                              "\" \"$@\"\n";
    svc::write_file(root_ / "saver.sh", saver);
    fs::permissions(root_ / "saver.sh", fs::perms::owner_all);
  }
  void TearDown() override {
    svc::stop(korvane_);
    if (!root_.empty()) fs::remove_all(root_);
  }

  void start() {
    svc::Spawn s;
    s.argv = {(svc::bin_dir() / "korvane").string()};
    s.cwd = setup_;
    s.env = {{"KORVANE_DRIVE_D", cdrom_.string()},
             {"KORVANE_DRIVE_F", staging_.string()},
             {"KORVANE_DRIVE_X", staging_.string()},
             {"COMSPEC", (root_ / "saver.sh").string()},
             {"XDG_RUNTIME_DIR", runtime_.string()}};
    s.stdout_path = root_ / "stdout.txt";
    s.stderr_path = root_ / "stderr.txt";
    korvane_ = svc::spawn(s);
    ASSERT_GT(korvane_, 0);
  }

  std::string status(const std::string& option = "") {
    svc::Spawn s;
    s.argv = {(svc::bin_dir() / "korvane").string(), "--status"};
    if (!option.empty()) s.argv.push_back(option);
    s.argv.push_back(setup_.string());
    s.env = {{"XDG_RUNTIME_DIR", runtime_.string()}};
    return svc::run(s, root_, milliseconds(10000)).output;
  }
  bool status_shows(const std::string& key, const std::string& value) {
    return svc::wait_until([&] { return keys_of(status())[key] == value; }, milliseconds(20000), milliseconds(100));
  }

  void drop(const std::string& name, const std::string& lines) { svc::put_file(staging_ / "REQ" / name, lines); }
  bool gone(const std::string& name) const {
    return !fs::exists(staging_ / "REQ" / name) && !fs::exists(staging_ / "REQ" / (name.substr(0, 9) + "BAT"));
  }
  std::string log() const { return svc::read_file(staging_ / "KORVANE.LOG"); }
  std::string service_output() const { return svc::read_file(root_ / "stdout.txt"); }

  fs::path root_, setup_, staging_, cdrom_, saved_, runtime_;
  pid_t korvane_ = -1;
};

struct LineCase {
  const char* name;
  std::string lines;                                   // the request's lines, CR LF each
  std::string batch;                                   // after "@echo off"; "-": every line refused
  std::function<void(const fs::path& staging)> before;  // files the lines work on
  std::function<bool(const fs::path& staging)> done;    // what the lines did on the request drive
};

const std::string kStaged = "the staged file\r\n";

bool holds(const fs::path& file, const std::string& bytes) {
  return fs::is_regular_file(file) && svc::read_file(file) == bytes;
}

const LineCase kCases[] = {
    // The example of the usual line, on the request drive F:.
    {"usual", "COPY D:\\FILES\\A.ZIP X:\\DL\\A.ZIP\r\n", "COPY D:\\FILES\\A.ZIP F:\\DL\\A.ZIP >nul:\r\n", {},
     [](const fs::path& f) { return holds(f / "DL" / "A.ZIP", kStaged); }},
    {"make_then_copy_into", "MKDIR X:\\DL\\NEW\r\nCOPY D:\\FILES\\A.ZIP X:\\DL\\NEW\\A.ZIP\r\n",
     "MKDIR F:\\DL\\NEW >nul:\r\nCOPY D:\\FILES\\A.ZIP F:\\DL\\NEW\\A.ZIP >nul:\r\n", {},
     [](const fs::path& f) { return holds(f / "DL" / "NEW" / "A.ZIP", kStaged); }},
    {"erase", "ERASE X:\\DL\\OLD.ZIP\r\n", "ERASE F:\\DL\\OLD.ZIP >nul:\r\n",
     [](const fs::path& f) { svc::write_file(f / "DL" / "OLD.ZIP", "old"); },
     [](const fs::path& f) { return !fs::exists(f / "DL" / "OLD.ZIP"); }},
    {"rename", "RENAME X:\\DL\\REN.TXT REN2.TXT\r\n", "RENAME F:\\DL\\REN.TXT REN2.TXT >nul:\r\n",
     [](const fs::path& f) { svc::write_file(f / "DL" / "REN.TXT", "renamed"); },
     [](const fs::path& f) { return !fs::exists(f / "DL" / "REN.TXT") && holds(f / "DL" / "REN2.TXT", "renamed"); }},
    {"rmdir", "RMDIR X:\\DL\\SUB\r\n", "RMDIR F:\\DL\\SUB >nul:\r\n",
     [](const fs::path& f) { fs::create_directories(f / "DL" / "SUB"); },
     [](const fs::path& f) { return !fs::exists(f / "DL" / "SUB"); }},
    {"tab_after_copy", "COPY\tD:\\FILES\\A.ZIP X:\\DL\\TAB.ZIP\r\n", "COPY\tD:\\FILES\\A.ZIP F:\\DL\\TAB.ZIP >nul:\r\n",
     {}, [](const fs::path& f) { return holds(f / "DL" / "TAB.ZIP", kStaged); }},
    {"harmless", "REM\r\nREM A B\r\nCLS\r\nECHO HELLO BIG WORLD\r\n",
     "REM\r\nREM A F >nul:\r\nCLS\r\nECHO HELLO F:G WORLD >nul:\r\n", {}, {}},
    // Refused: korvane-cmd would write where the translation moved nothing.
    {"commas_for_blanks", "COPY,D:\\FILES\\A.ZIP,D:\\FILES\\PLANTED.ZIP\r\n", "-", {}, {}},
    {"tab_as_separator", "COPY D:\\FILES\\A.ZIP\tD:\\FILES\\PLANTED.ZIP\r\n", "-", {}, {}},
    {"pipe", "COPY D:\\FILES\\A.ZIP X:\\DL\\P.ZIP|DEL D:\\FILES\\A.ZIP\r\n", "-", {}, {}},
    {"redirection", "ECHO PLANTED>D:\\FILES\\PLANTED.TXT\r\n", "-", {}, {}},
    {"variable", "COPY D:\\FILES\\A.ZIP D:\\FILES\\%COMSPEC%\r\n", "-", {}, {}},
    {"quotes", "COPY \"D:\\FILES\\A.ZIP\" \"D:\\FILES\\PLANTED.ZIP\"\r\n", "-", {}, {}},
    {"second_blank_at_six", "COPY  D:\\FILES\\A.ZIP D:\\FILES\\PLANTED.ZIP\r\n", "-", {}, {}},
    // The source would be moved instead: F:\FILES\A.ZIP copied onto D:.
    {"switch_before_the_source", "COPY /B D:\\FILES\\A.ZIP D:\\FILES\\PLANTED.ZIP\r\n", "-",
     [](const fs::path& f) { svc::write_file(f / "FILES" / "A.ZIP", "on the request drive"); }, {}},
    {"no_destination", "COPY D:\\FILES\\A.ZIP\r\n", "-", {}, {}},
    // The destination would be joined onto the end of D:\FILES\A.ZIP.
    {"join_into_the_source", "COPY D:\\FILES\\A.ZIP+ X:\\DL\\J.ZIP\r\n", "-",
     [](const fs::path& f) { svc::write_file(f / "DL" / "J.ZIP", "joined"); }, {}},
    {"words_after_the_destination", "COPY D:\\FILES\\A.ZIP X:\\DL\\W.ZIP D:\\FILES\\PLANTED.ZIP\r\n", "-", {}, {}},
    {"short_command_word", "MD D:\\NEW\r\nDEL D:\\FILES\\A.ZIP\r\n", "-", {}, {}},
    {"second_path_after_a_long_word", "RENAME X:\\DL\\A.ZIP D:\\FILES\\B.ZIP\r\n", "-", {}, {}},
};

// The table through the running korvane: every request is done; the batch
// korvane-cmd ran holds exactly the lines carried out; the refused ones are
// logged and leave D: and C: untouched, and each makes its request a failed one.
TEST_F(RequestLines, EachLineIsCarriedOutAsTranslatedOrRefused) {
  for (const LineCase& c : kCases)
    if (c.before) c.before(staging_);
  const auto cdrom_before = tree_of(cdrom_);
  start();
  ASSERT_TRUE(status_shows("requests-done", "0")) << status();
  int n = 0, refused = 0;
  for (const LineCase& c : kCases) {
    char name[16];
    std::snprintf(name, sizeof name, "LAN%05d.REQ", ++n);
    drop(name, c.lines);
    refused += c.batch == "-";
  }
  ASSERT_TRUE(status_shows("requests-done", std::to_string(n))) << status() << log();
  n = 0;
  const std::string activity = log();
  for (const LineCase& c : kCases) {
    SCOPED_TRACE(c.name);
    char name[16];
    std::snprintf(name, sizeof name, "LAN%05d", ++n);
    EXPECT_TRUE(gone(std::string(name) + ".REQ"));
    const bool is_refused = c.batch == "-";
    EXPECT_EQ(svc::read_file(saved_ / (std::string(name) + ".BAT")), "@echo off\r\n" + (is_refused ? "" : c.batch));
    if (c.done) {
      EXPECT_TRUE(c.done(staging_));
    }
    for (const std::string& line : svc::split_lines(c.lines, "\r\n")) {
      const std::string shown = ("\xC0\xC4\x10 refused: " + capitals(line)).substr(0, 57);
      EXPECT_EQ(activity.find("\r\n" + shown + "\r\n") != std::string::npos, is_refused) << line;
    }
  }
  // The usual line's activity line: its source and the blank after it.
  EXPECT_NE(activity.find("\r\n\xC0\xC4\x10 D:\\FILES\\A.ZIP \r\n"), std::string::npos) << activity;
  EXPECT_EQ(tree_of(cdrom_), cdrom_before) << "a line wrote onto D:";
  EXPECT_EQ(tree_of(setup_).size(), 1u) << "a line wrote into the working directory";
  EXPECT_FALSE(fs::exists(staging_ / "DL" / "P.ZIP"));
  EXPECT_FALSE(fs::exists(staging_ / "DL" / "W.ZIP"));
  const auto st = keys_of(status());
  EXPECT_EQ(st.at("requests-failed"), std::to_string(refused));
  EXPECT_EQ(st.at("requests-kept"), "0");
  const std::string prometheus = status("--prometheus");
  EXPECT_TRUE(std::regex_search(prometheus, std::regex("\nkorvane_requests_failed_total\\{[^}]*\\} " +
                                                       std::to_string(refused) + "\n")))
      << prometheus;
}

// korvane's own messages name the file alone in the log and the box, fit
// their 57 characters, and no line but a request's own activity line begins
// with the request folder; the service output names the file by its path.
// Of the unusable request names, those the DOS side sees (a blank inside,
// code 127) are reported once; those it cannot see are never taken.
TEST_F(RequestLines, KorvanesOwnMessagesFitAndNeverReadAsARequestTaken) {
  fs::create_directories(staging_ / "REQ" / "LAN00002.BAT");  // the batch's name is a folder's
  drop("LAN00002.REQ", "COPY D:\\FILES\\A.ZIP X:\\DL\\TWO.ZIP\r\n");
  const std::vector<std::string> reported = {"LAN 0001.REQ", "LAN\x7f" "0003.REQ"};
  const std::vector<std::string> unseen = {"LAN+0004.REQ", "LAN;0005.REQ", "LAN,0006.REQ", "LAN=0007.REQ",
                                           "LAN[0008.REQ", "LAN0009 .REQ", "LAN\x01" "0010.REQ"};
  for (const auto& r : reported) drop(r, "COPY D:\\FILES\\A.ZIP X:\\DL\\BAD.ZIP\r\n");
  for (const auto& r : unseen) drop(r, "COPY D:\\FILES\\A.ZIP X:\\DL\\BAD.ZIP\r\n");
  start();
  drop("LAN00011.REQ", "COPY D:\\FILES\\A.ZIP X:\\DL\\GOOD.ZIP\r\nXCOPY D:\\FILES\\A.ZIP X:\\DL\\X.ZIP\r\n");
  ASSERT_TRUE(svc::wait_until([&] { return gone("LAN00011.REQ"); }, milliseconds(20000))) << log();
  // Each at the start of a line of the log.
  const std::vector<std::string> expected = {
      "LAN 0001.REQ  passed over: no valid DOS name",
      "LAN\x7f" "0003.REQ  passed over: no valid DOS name",
      "LAN00002.BAT  not written: ",
      "\xC0\xC4\x10 refused: XCOPY D:\\FILES\\A.ZIP X:\\DL\\X.ZIP",
  };
  ASSERT_TRUE(svc::wait_until(
      [&] {
        const std::string l = "\r\n" + log();
        for (const auto& e : expected)
          if (l.find("\r\n" + e) == std::string::npos) return false;
        return true;
      },
      milliseconds(20000)))
      << log();
  const std::regex taken(R"(F:\\REQ\\LAN[^ ]{0,5}\.REQ  [ 0-9/]{8}  [ 0-9]{2}:[0-9]{2}[ap]m)");
  for (const std::string& line : svc::split_lines(log(), "\r\n")) {
    EXPECT_LE(line.size(), 57u) << line;
    if (line.rfind("F:\\", 0) == 0) {
      EXPECT_TRUE(std::regex_match(line, taken)) << line;
    }
  }
  const std::string out = service_output();
  EXPECT_NE(out.find("F:\\REQ\\LAN 0001.REQ  passed over: no valid DOS name\n"), std::string::npos) << out;
  EXPECT_NE(out.find("F:\\REQ\\LAN00002.BAT  not written: "), std::string::npos) << out;
  for (const auto& r : reported) {
    EXPECT_TRUE(fs::exists(staging_ / "REQ" / r)) << r;
    const std::string l = log();
    std::size_t count = 0;
    for (auto at = l.find(r + "  passed over"); at != std::string::npos; at = l.find(r + "  passed over", at + 1))
      ++count;
    EXPECT_EQ(count, 1u) << r;
  }
  for (const auto& u : unseen) {
    EXPECT_TRUE(fs::exists(staging_ / "REQ" / u)) << u;
    EXPECT_EQ(log().find(u), std::string::npos) << u;
  }
  EXPECT_FALSE(fs::exists(staging_ / "DL" / "BAD.ZIP"));
}

}  // namespace
