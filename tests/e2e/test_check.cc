// korvane --check on good and bad set-ups, run as an operator runs it: the
// settings a start would take, warnings for what reads wrong, status 0 or
// 78, and nothing started or written.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/service_proc.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class Check : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(svc::bin_dir().empty()) << "KORVANE_BIN_DIR is not set";
    root_ = svc::make_temp_dir("check");
    ASSERT_FALSE(root_.empty());
    root_ = fs::canonical(root_);
    setup_ = root_ / "setup";
    cdrom_ = root_ / "cdrom";
    runtime_ = root_ / "runtime";
    fs::create_directories(setup_ / "REQ");
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  svc::RanApart check(const std::map<std::string, std::string>& env) {
    svc::Spawn s;
    s.argv = {(svc::bin_dir() / "korvane").string(), "--check"};
    s.cwd = setup_;
    s.env = env;
    s.env["XDG_RUNTIME_DIR"] = runtime_.string();
    return svc::run_apart(s, root_, milliseconds(10000));
  }

  fs::path root_, setup_, cdrom_, runtime_;
};

int exit_code(const svc::RanApart& c) { return c.status && WIFEXITED(*c.status) ? WEXITSTATUS(*c.status) : -1; }

TEST_F(Check, AGoodSetUpIsPrintedAndNothingIsStarted) {
  fs::create_directories(cdrom_);
  svc::write_file(setup_ / "KORVANE.CFG", svc::dos_lines({"The request folder", "REQUEST-DIR C:\\REQ",
                                                          "VALID-DRIVES D", "COUNTRY 44", "LOGFILE C:\\KORVANE.LOG"}));
  const svc::RanApart c = check({{"KORVANE_DRIVE_D", cdrom_.string()}});
  EXPECT_EQ(exit_code(c), 0) << c.err;
  EXPECT_EQ(c.err, "");
  for (const std::string& line :
       {"KORVANE.CFG     " + (setup_ / "KORVANE.CFG").string(),
        "request folder  C:\\REQ\\ = " + (setup_ / "REQ").string() + " (there)",
        "drives          C: " + setup_.string() + " (there)", "                D: " + cdrom_.string() + " (there)",
        std::string("CD-ROM drives   D:"),
        "log             C:\\KORVANE.LOG = " + (setup_ / "KORVANE.LOG").string() + " (made at the first line)",
        "interpreter     korvane-cmd beside korvane (" + (svc::bin_dir() / "korvane-cmd").string() + ")"}) {
    EXPECT_NE(c.out.find(line + "\n"), std::string::npos) << line << "\nin\n" << c.out;
  }
  EXPECT_TRUE(std::regex_search(c.out, std::regex(R"(\ncountry         44: dates as \d{1,2}-[A-Z][a-z][a-z]-\d{4}\n)")))
      << c.out;
  // Nothing was started or written.
  EXPECT_FALSE(fs::exists(setup_ / "KORVANE.LOG"));
  EXPECT_TRUE(fs::is_empty(runtime_)) << "a publication was made";
  EXPECT_TRUE(fs::is_empty(setup_ / "REQ"));
}

// Set-ups a start would take, but not as the operator meant them: each
// warned of, status 0.
TEST_F(Check, WhatReadsWrongIsWarnedOf) {
  svc::write_file(setup_ / "KORVANE.CFG",
                  svc::dos_lines({"REQUEST-DIR C:\\IN", "VALID-DRIVES D", "LOGFILE C:\\LOGS\\KORVANE.LOG",
                                  "Logfile rotation is done by logrotate"}));
  const svc::RanApart c = check({{"KORVANE_DRIVE_D", cdrom_.string()}});
  EXPECT_EQ(exit_code(c), 0) << c.err;
  for (const std::string& line :
       {std::string("korvane --check: warning: KORVANE.CFG line 4 is taken as LOGFILE, but reads like a comment (a DOS path "
        "holds no blank): Logfile rotation is done by logrotate"),
        "korvane --check: warning: the request folder C:\\IN\\ (" + (setup_ / "IN").string() +
            ") does not exist: korvane waits for it"}) {
    EXPECT_NE(c.err.find(line + "\n"), std::string::npos) << line << "\nin\n" << c.err;
  }
  EXPECT_NE(c.out.find("D: " + cdrom_.string() + " (not ready: no such folder)\n"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("request folder  C:\\IN\\ = " + (setup_ / "IN").string() + " (missing)\n"), std::string::npos)
      << c.out;
}

// Set-ups a start would refuse: the reason and status 78, at once.
TEST_F(Check, WhatWouldEndAStartIsItsReasonAndStatus78) {
  const struct {
    const char* lines;  // nullptr: no KORVANE.CFG
    std::string reason;
  } cases[] = {
      {nullptr, "KORVANE.CFG not found in " + setup_.string()},
      {"REQUESTDIR C:\\REQ\r\n", "KORVANE.CFG has no Request-Dir statement"},
      {"REQUEST-DIR F:\\REQ\r\n",
       "KORVANE.CFG: REQUEST-DIR F:\\REQ is on drive F:, which is not mapped (set KORVANE_DRIVE_F to its folder)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.reason);
    fs::remove(setup_ / "KORVANE.CFG");
    if (k.lines) svc::write_file(setup_ / "KORVANE.CFG", k.lines);
    const svc::RanApart c = check({});
    EXPECT_EQ(exit_code(c), 78);
    EXPECT_EQ(c.err, "korvane --check: " + k.reason + "\n");
    EXPECT_EQ(c.out, "");
  }
}

}  // namespace
