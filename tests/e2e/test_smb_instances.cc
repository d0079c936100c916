// Several korvane whose request folder is on an SMB share, beside a private
// smbd: each request that smbclient puts while they run is claimed by one of
// them (its deny-write open, held for the whole cycle) and carried out once;
// each one joins a byte onto a counter of its own, which shows a second run.
// An instance killed while it holds a claim leaves the request to another at
// once; a server stopped and started again under them is told once by each,
// and the requests after it are carried out once.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "e2e/smb_site.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using svc::SmbSite;

constexpr std::size_t kCopySize = 48 * 1024;

std::string copy_content() {
  std::string s(kCopySize, 0);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

std::string request_name(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "LAN%05d.REQ", n);
  return name;
}

class SmbInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = site_.start("smbinst");
    if (why.rfind("skip: ", 0) == 0) GTEST_SKIP() << why.substr(6);
    ASSERT_TRUE(why.empty()) << why;
    for (const char* d : {"REQ", "CNT", "OUT"}) {
      fs::create_directories(site_.x() / d);
      fs::permissions(site_.x() / d, fs::perms::all);
    }
    cdrom_ = site_.root() / "cdrom";
    svc::write_file(cdrom_ / "ONE.DAT", "1");
    svc::write_file(cdrom_ / "FILES" / "BIG.DAT", copy_content());
    fs::create_directories(site_.root() / "put");
  }

  void TearDown() override {
    for (pid_t p : instances_) svc::stop(p);
    for (pid_t p : sessions_) svc::stop(p, milliseconds(1000));
  }

  // One more korvane on the site, in a folder of its own (its KORVANE.CFG,
  // its service output).
  pid_t start_instance() {
    const int i = static_cast<int>(instances_.size());
    const fs::path setup = site_.root() / ("setup" + std::to_string(i));
    svc::write_file(setup / "KORVANE.CFG", svc::dos_lines({"REQUEST-DIR X:\\REQ", "VALID-DRIVES D"}));
    svc::Spawn s;
    s.argv = {(svc::bin_dir() / "korvane").string()};
    s.cwd = setup;
    s.env = site_.env();
    s.env.erase("KORVANE_DRIVE_C");
    s.env["KORVANE_DRIVE_D"] = cdrom_.string();
    s.stdout_path = site_.root() / ("korvane" + std::to_string(i) + ".out");
    const pid_t pid = svc::spawn(s);
    instances_.push_back(pid);
    return pid;
  }

  std::string output_of(std::size_t i) { return svc::read_file(site_.root() / ("korvane" + std::to_string(i) + ".out")); }

  // Requests `from` to `to`: each joins a byte onto its counter and copies a file.
  void put_requests(int from, int to) {
    const fs::path put = site_.root() / "put";
    for (const auto& e : fs::directory_iterator(put)) fs::remove(e.path());
    for (int n = from; n <= to; ++n) {
      const std::string c = "X:\\CNT\\C" + std::to_string(n) + ".TXT";
      svc::write_file(site_.x() / "CNT" / ("C" + std::to_string(n) + ".TXT"), "x");
      fs::permissions(site_.x() / "CNT" / ("C" + std::to_string(n) + ".TXT"), fs::perms::all);
      svc::write_file(put / request_name(n),
                      svc::dos_lines({"COPY " + c + "+D:\\ONE.DAT " + c,
                                      "COPY D:\\FILES\\BIG.DAT X:\\OUT\\B" + std::to_string(n) + ".DAT"}));
    }
    const svc::Ran r = site_.client("prompt off; lcd put; cd X\\REQ; mput LAN*.REQ");
    ASSERT_TRUE(svc::exited_zero(r.status)) << r.output;
  }

  bool requests_left() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(site_.x() / "REQ", ec)) {
      const std::string n = e.path().filename();
      if (n.rfind("LAN", 0) == 0) return true;
    }
    return false;
  }

  void wait_until_carried_out() {
    ASSERT_TRUE(svc::wait_until([&] { return !requests_left(); }, milliseconds(180000)))
        << "requests left:\n" << output_of(0);
  }

  // How often request `n` was taken up, by all the instances together: its
  // activity lines, the request's path and the date it was taken (a
  // message about the request, its path and what happened, is none).
  int times_taken(int n) {
    int taken = 0;
    const std::string head = "X:\\REQ\\" + request_name(n) + "  ";
    for (std::size_t i = 0; i < instances_.size(); ++i) {
      std::istringstream out(output_of(i));
      for (std::string line; std::getline(out, line);) {
        if (line.rfind(head, 0) != 0) continue;
        const std::size_t date = line.find_first_not_of(' ', head.size());
        taken += date != std::string::npos && std::isdigit(static_cast<unsigned char>(line[date])) &&
                 line.find('/', date) < line.find(' ', date);
      }
    }
    return taken;
  }

  // Every request from `from` to `to` carried out once, its copy whole, and
  // nothing of a batch or a copy left.
  void expect_once(int from, int to) {
    const std::string big = copy_content();
    for (int n = from; n <= to; ++n) {
      EXPECT_EQ(svc::read_file(site_.x() / "CNT" / ("C" + std::to_string(n) + ".TXT")), "x1\x1A")
          << "request " << n << " taken " << times_taken(n) << " times";
      EXPECT_TRUE(svc::read_file(site_.x() / "OUT" / ("B" + std::to_string(n) + ".DAT")) == big)
          << "copy of request " << n << " not whole";
    }
    for (const char* d : {"REQ", "CNT", "OUT"}) EXPECT_TRUE(site_.leftovers(site_.x() / d).empty()) << d;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(site_.x() / "REQ", ec)) ADD_FAILURE() << "left: " << e.path();
  }

  // An smbclient session holding X\<name> open until the test ends.
  void client_holds(const std::string& name) {
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    svc::Spawn s;
    s.argv = site_.client_args("");
    s.argv.resize(s.argv.size() - 2);
    s.cwd = site_.root();
    s.stdin_fd = in[0];
    s.stdout_path = site_.root() / "session.out";
    sessions_.push_back(svc::spawn(s));
    close(in[0]);
    const std::string cmd = "open X\\" + name + "\n";
    ASSERT_EQ(write(in[1], cmd.data(), cmd.size()), static_cast<ssize_t>(cmd.size()));
    session_input_ = in[1];
  }

  SmbSite site_;
  fs::path cdrom_;
  std::vector<pid_t> instances_;
  std::vector<pid_t> sessions_;
  int session_input_ = -1;
};

struct Crowd {
  const char* name;
  int instances;
  int requests;
};
void PrintTo(const Crowd& c, std::ostream* os) { *os << c.name; }

class SmbCrowd : public SmbInstances, public ::testing::WithParamInterface<Crowd> {};

TEST_P(SmbCrowd, EachRequestPutWhileTheyRunIsCarriedOutOnce) {
  for (int i = 0; i < GetParam().instances; ++i) start_instance();
  put_requests(1, GetParam().requests);
  wait_until_carried_out();
  expect_once(1, GetParam().requests);
  for (int n = 1; n <= GetParam().requests; ++n) EXPECT_EQ(times_taken(n), 1) << request_name(n);
}

INSTANTIATE_TEST_SUITE_P(Instances, SmbCrowd,
                         ::testing::Values(Crowd{"Two", 2, 150}, Crowd{"Four", 4, 150}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SmbInstances, AKilledHoldersRequestGoesToAnotherAtOnce) {
  svc::write_file(site_.x() / "OUT" / "HELD.DAT", "held");
  fs::permissions(site_.x() / "OUT" / "HELD.DAT", fs::perms::all);
  client_holds("OUT\\HELD.DAT");
  start_instance();
  start_instance();
  // The request's source is missing: its destination stays as it is, held
  // by the client, and its claimer waits for it holding the claim.
  svc::write_file(site_.root() / "held.txt", svc::dos_lines({"COPY D:\\NONE.DAT X:\\OUT\\HELD.DAT"}));
  ASSERT_TRUE(svc::exited_zero(site_.client("cd X\\REQ; put held.txt LAN09000.REQ").status));
  const std::string held_line = "X:\\REQ\\LAN09000.REQ  ";
  std::size_t claimer = 2;
  ASSERT_TRUE(svc::wait_until([&] {
    for (std::size_t i = 0; i < 2; ++i)
      if (output_of(i).find(held_line) != std::string::npos) claimer = i;
    return claimer < 2 && !fs::exists(site_.x() / "REQ" / "LAN09000.BAT");
  }, milliseconds(30000))) << output_of(0) << output_of(1);
  const std::size_t other = 1 - claimer;
  // The other instance goes on with other requests meanwhile, and passes
  // over the claimed one.
  put_requests(1, 20);
  ASSERT_TRUE(svc::wait_until([&] {
    for (int n = 1; n <= 20; ++n)
      if (fs::exists(site_.x() / "REQ" / request_name(n))) return false;
    return true;
  }, milliseconds(120000))) << output_of(other);
  EXPECT_EQ(output_of(other).find(held_line), std::string::npos) << "taken while claimed:\n" << output_of(other);

  kill(instances_[claimer], SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  svc::wait_exit(instances_[claimer], milliseconds(5000));
  ASSERT_TRUE(svc::wait_until([&] { return output_of(other).find(held_line) != std::string::npos; },
                              milliseconds(30000)))
      << "the killed instance's claim held on:\n" << output_of(other);
  std::printf("claim of a killed instance taken over %.1f ms after the kill\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - killed).count());
  close(session_input_);  // the client lets the destination go
  EXPECT_TRUE(svc::wait_until([&] { return !requests_left(); }, milliseconds(30000))) << output_of(other);
  expect_once(1, 20);
}

TEST_F(SmbInstances, AServerRestartedUnderThemIsToldOnceByEach) {
  start_instance();
  start_instance();
  put_requests(1, 30);
  wait_until_carried_out();
  site_.server().stop();
  for (std::size_t i = 0; i < 2; ++i)
    ASSERT_TRUE(svc::wait_until([&] { return output_of(i).find("not reachable") != std::string::npos; },
                                milliseconds(30000)))
        << output_of(i);
  std::string why;
  ASSERT_TRUE(site_.server().restart(&why)) << why;
  for (std::size_t i = 0; i < 2; ++i)
    ASSERT_TRUE(svc::wait_until([&] { return output_of(i).find("ready again") != std::string::npos; },
                                milliseconds(30000)))
        << output_of(i);
  put_requests(31, 60);
  wait_until_carried_out();
  expect_once(1, 60);
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string out = output_of(i);
    EXPECT_EQ(out.find("not reachable"), out.rfind("not reachable")) << "told more than once:\n" << out;
    EXPECT_EQ(out.find("ready again"), out.rfind("ready again")) << out;
  }
}

}  // namespace
