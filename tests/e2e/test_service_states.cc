// What keeps a running korvane from serving is never quiet: a request folder
// or a drive folder that does not exist is named once as it goes and once as
// it comes, in the service output, the log and `korvane --status`, and what
// is made meanwhile is served. korvane runs service-style (standard input
// from /dev/null, standard output to a file); every process here is the
// test's own and is stopped by its pid.
#include <gtest/gtest.h>

#include "e2e/service_proc.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ServiceStates : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(svc::bin_dir().empty()) << "KORVANE_BIN_DIR is not set";
    root_ = svc::make_temp_dir("states");
    ASSERT_FALSE(root_.empty());
    root_ = fs::canonical(root_);
    setup_ = root_ / "setup";
    cdrom_ = root_ / "cdrom";
    runtime_ = root_ / "runtime";
    fs::create_directories(setup_ / "OUT");
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    out_ = root_ / "stdout.txt";
  }
  void TearDown() override {
    svc::stop(korvane_);
    if (!root_.empty()) fs::remove_all(root_);
  }

  void start() {
    svc::Spawn s;
    s.argv = {(svc::bin_dir() / "korvane").string()};
    s.cwd = setup_;
    s.env = {{"KORVANE_DRIVE_D", cdrom_.string()}, {"XDG_RUNTIME_DIR", runtime_.string()}};
    s.stdout_path = out_;
    s.stderr_path = root_ / "stderr.txt";
    korvane_ = svc::spawn(s);
    ASSERT_GT(korvane_, 0);
  }

  std::map<std::string, std::string> status() {
    svc::Spawn s;
    s.argv = {(svc::bin_dir() / "korvane").string(), "--status", setup_.string()};
    s.env = {{"XDG_RUNTIME_DIR", runtime_.string()}};
    std::map<std::string, std::string> keys;
    for (const auto& line : svc::split_lines(svc::run(s, root_, milliseconds(10000)).output, "\n")) {
      const auto colon = line.find(": ");
      if (colon != std::string::npos) keys[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return keys;
  }
  bool status_shows(const std::string& key, const std::string& value) {
    return svc::wait_until([&] { return status()[key] == value; }, milliseconds(15000), milliseconds(100));
  }

  std::string output() const { return svc::read_file(out_); }
  // Waits until the service output holds `line` as a whole line `times` times.
  bool said(const std::string& line, int times = 1) {
    return svc::wait_until([&] { return count_of(output(), line + "\n") >= times; }, milliseconds(15000));
  }

  fs::path root_, setup_, cdrom_, runtime_, out_;
  pid_t korvane_ = -1;
};

// The set-up as an operator leaves it unfinished: the request folder and the
// CD-ROM drive's folder are not made yet. Both are named at once; once they
// are made, a request is served; the request folder removed and made again is
// named again, each change once.
TEST_F(ServiceStates, MissingRequestAndDriveFoldersAreNamedAndServedOnceMade) {
  svc::write_file(setup_ / "KORVANE.CFG",
                  svc::dos_lines({"REQUEST-DIR C:\\IN", "VALID-DRIVES D", "LOGFILE C:\\KORVANE.LOG"}));
  start();
  const std::string in = (setup_ / "IN").string();
  const std::string missing = "Request folder C:\\IN\\ missing: " + in;
  const std::string found = "Request folder C:\\IN\\ found: " + in;
  const std::string no_drive = "Drive D: not ready (no such folder): " + cdrom_.string();
  ASSERT_TRUE(said(no_drive)) << output();
  ASSERT_TRUE(said(missing)) << output();
  EXPECT_TRUE(status_shows("request-folder-missing", "C:\\IN\\ (" + in + ")"));
  EXPECT_TRUE(status_shows("drives-not-ready", "D: " + cdrom_.string()));
  // The log has the same lines, cut to the box's width.
  const std::string log = svc::read_file(setup_ / "KORVANE.LOG");
  EXPECT_NE(log.find(missing.substr(0, 57) + "\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(no_drive.substr(0, 57) + "\r\n"), std::string::npos) << log;

  svc::write_file(cdrom_ / "A.TXT", "alpha\r\n");
  fs::create_directory(setup_ / "IN");
  ASSERT_TRUE(said(found)) << output();
  ASSERT_TRUE(said("Drive D: ready: " + cdrom_.string())) << output();
  const fs::path req = setup_ / "IN" / "LAN00001.REQ";
  svc::put_file(req, svc::dos_lines({"COPY D:\\A.TXT C:\\OUT\\A.TXT"}));
  ASSERT_TRUE(svc::wait_until([&] { return !fs::exists(req); }, milliseconds(20000))) << output();
  EXPECT_EQ(svc::read_file(setup_ / "OUT" / "A.TXT"), "alpha\r\n");
  EXPECT_TRUE(status_shows("request-folder-missing", ""));
  EXPECT_TRUE(status_shows("drives-not-ready", ""));

  fs::remove(setup_ / "IN");
  ASSERT_TRUE(said(missing, 2)) << output();
  fs::create_directory(setup_ / "IN");
  ASSERT_TRUE(said(found, 2)) << output();
  svc::put_file(req, svc::dos_lines({"COPY D:\\A.TXT C:\\OUT\\B.TXT"}));
  ASSERT_TRUE(svc::wait_until([&] { return !fs::exists(req); }, milliseconds(20000))) << output();
  EXPECT_EQ(count_of(output(), missing + "\n"), 2) << output();
  EXPECT_EQ(count_of(output(), found + "\n"), 2) << output();
  EXPECT_EQ(count_of(output(), no_drive + "\n"), 1) << output();
  EXPECT_TRUE(svc::running(korvane_));
}

}  // namespace
