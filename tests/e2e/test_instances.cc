// Several korvane on one request folder, and korvane killed beside its
// interpreter: the real binaries, run as services (no keyboard), on real
// folders. Each request joins one byte onto a counter of its own
// (COPY C:\CNT\Cn.DAT+D:\FILES\ONE.DAT C:\CNT\Cn.DAT /B), which is not
// idempotent: a request carried out twice, or by two at once, shows as two
// bytes, a lost one as none. Beside the join each request copies a file of
// its own, to be found whole.
//
// The moments that matter are made to happen: a korvane held still (SIGSTOP)
// while it holds a claim, an interpreter held still after its first copy and
// before its join, counts of requests done before the next step.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/service_proc.h"
#include "support/reliab_site.h"

namespace {

using reliab::alive;
using reliab::children_of;
using reliab::same_content;
using reliab::Watch;
using reliab::write_file;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uintmax_t kSource = 5000;
// Long enough that an interpreter caught after its first copy is still far
// from its join.
constexpr int kLongRequestCopies = 600;

std::string request_name(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "LAN%05d.REQ", n);
  return name;
}
std::string counter_name(int n) { return "C" + std::to_string(n) + ".DAT"; }
std::string join_line(int n) {
  return "COPY C:\\CNT\\" + counter_name(n) + "+D:\\FILES\\ONE.DAT C:\\CNT\\" + counter_name(n) + " /B\r\n";
}
std::string copy_line(const std::string& dest) { return "COPY D:\\FILES\\SRC.DAT C:\\OUT\\" + dest + "\r\n"; }
std::string copy_name(int n) { return "F" + std::to_string(n) + ".DAT"; }
std::string long_copy_name(int n, int i) { return "L" + std::to_string(n) + "X" + std::to_string(i) + ".DAT"; }

// The state of a process (field 3 of /proc/<pid>/stat), '?' when gone.
char state_of(pid_t pid) {
  const std::vector<std::string> f = reliab::stat_fields(pid);
  return f.empty() || f[0].empty() ? '?' : f[0][0];
}

void hold_still(pid_t pid) {
  kill(pid, SIGSTOP);
  reliab::wait_until([&] { return state_of(pid) == 'T' || state_of(pid) == '?'; }, 5s);
}

class Instances : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(svc::bin_dir().empty()) << "KORVANE_BIN_DIR is not set";
    for (const char* sub : {"REQ", "OUT", "CNT"}) fs::create_directories(c() / sub);
    write_file(d() / "FILES" / "ONE.DAT", "x");
    reliab::write_pattern_file(d() / "FILES" / "SRC.DAT", kSource, 3);
    write_file(c() / "KORVANE.CFG", "REQUEST-DIR C:\\REQ\r\nVALID-DRIVES D\r\nLOGFILE C:\\KORVANE.LOG\r\n");
  }
  void TearDown() override {
    for (pid_t p : stopped_) kill(p, SIGCONT);
    for (pid_t p : instances_) svc::stop(p);
    for (pid_t p : strays_)
      if (alive(p)) kill(p, SIGKILL);
  }

  fs::path c() const { return dir_.path() / "c"; }
  fs::path d() const { return dir_.path() / "d"; }
  fs::path req() const { return c() / "REQ"; }

  // One more korvane on the folder, as a service; its output in a file of its own.
  pid_t start_instance() {
    svc::Spawn s;
    s.argv = {(svc::bin_dir() / "korvane").string()};
    s.cwd = c();
    s.env = {{"KORVANE_DRIVE_D", d().string()}};
    s.stdout_path = dir_.path() / ("out" + std::to_string(instances_.size() + 1));
    const pid_t p = svc::spawn(s);
    instances_.push_back(p);
    return p;
  }
  // SIGKILL of korvane `p`; returns once it has ended. Its interpreters are
  // remembered, so that a test that fails still ends each.
  void kill9(pid_t p) {
    for (const pid_t child : children_of(p)) strays_.push_back(child);
    kill(p, SIGKILL);
    svc::wait_exit(p, 10s);
  }
  void stop_still(pid_t p) {
    hold_still(p);
    stopped_.push_back(p);
  }

  // Request n: the join onto its counter (empty at first) and one copy; a
  // long request makes kLongRequestCopies copies before its join.
  std::string request_text(int n, bool long_request = false) const {
    std::string text;
    for (int i = 1; long_request && i <= kLongRequestCopies; ++i) text += copy_line(long_copy_name(n, i));
    return text + join_line(n) + copy_line(copy_name(n));
  }
  void make_counter(int n) const { write_file(c() / "CNT" / counter_name(n), ""); }
  // Written aside and renamed into place, as a client does.
  void put_request(int n, bool long_request = false) const {
    make_counter(n);
    svc::put_file(req() / request_name(n), request_text(n, long_request));
  }
  // Written in place in two pieces, held open by its writer between them.
  void write_request_in_place(int n) const {
    make_counter(n);
    const std::string text = request_text(n);
    std::FILE* f = std::fopen((req() / request_name(n)).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size() / 2, f);
    std::fflush(f);
    std::this_thread::sleep_for(2ms);
    std::fwrite(text.data() + text.size() / 2, 1, text.size() - text.size() / 2, f);
    std::fclose(f);
  }

  // Requests and batches still in the request folder.
  std::set<std::string> queued() const {
    std::set<std::string> out;
    for (const std::string& n : reliab::Site::names_in(req()))
      if (n.size() > 4 && (n.substr(n.size() - 4) == ".REQ" || n.substr(n.size() - 4) == ".BAT")) out.insert(n);
    return out;
  }
  bool all_done(std::chrono::milliseconds limit = 120s) const {
    return reliab::wait_until([&] { return queued().empty(); }, limit);
  }
  std::string counter(int n) const { return reliab::read_file(c() / "CNT" / counter_name(n)); }
  // How many of requests `numbers` are done: their counter has its byte.
  int counted(const std::vector<int>& numbers) const {
    int done = 0;
    for (int n : numbers) done += counter(n).empty() ? 0 : 1;
    return done;
  }

  // Each request carried out exactly once: one byte on its counter, its
  // copies whole; nothing left in the request folder, not even a hidden copy.
  void expect_exactly_once(const std::vector<int>& numbers, const std::set<int>& long_ones = {}) const {
    for (int n : numbers) {
      EXPECT_EQ(counter(n), "x") << request_name(n);
      EXPECT_TRUE(same_content(c() / "OUT" / copy_name(n), d() / "FILES" / "SRC.DAT")) << request_name(n);
      for (int i = 1; long_ones.count(n) && i <= kLongRequestCopies; ++i)
        ASSERT_TRUE(same_content(c() / "OUT" / long_copy_name(n, i), d() / "FILES" / "SRC.DAT")) << i;
    }
    EXPECT_EQ(reliab::Site::names_in(req()), std::set<std::string>{});
  }

  // How often each request's line (its path, date and time) is in the log:
  // once per time a korvane took it. Every line must be whole: a request's
  // line, one of its lines (the arrow first), or, with `said`, what was said
  // of a request or its batch ("<name>  ...") and an interpreter's message
  // (indented); without it a run that said anything fails the test.
  std::map<std::string, int> log_requests(bool said = false) const {
    std::map<std::string, int> seen;
    const std::string prefix = "C:\\REQ\\";
    for (const std::string& line : svc::split_lines(reliab::read_file(c() / "KORVANE.LOG"), "\r\n")) {
      if (line.rfind(svc::kArrowCp437 + " ", 0) == 0) continue;
      if (said && line.rfind("    ", 0) == 0) continue;
      const bool named = line.rfind(prefix, 0) == 0 && line.size() > prefix.size() + 14 &&
                         line.compare(prefix.size() + 12, 2, "  ") == 0;
      const std::string name = named ? line.substr(prefix.size(), 12) : "";
      const std::string rest = named ? line.substr(prefix.size() + 14) : "";
      const bool dated = rest.find('/') != std::string::npos && rest.size() > 2 &&
                         (rest.substr(rest.size() - 2) == "am" || rest.substr(rest.size() - 2) == "pm");
      if (named && name.substr(8) == ".REQ" && dated) {
        ++seen[name];
        continue;
      }
      const bool of_a_request = line.rfind("LAN", 0) == 0 && line.size() > 14 && line.compare(12, 2, "  ") == 0;
      EXPECT_TRUE(said && of_a_request) << (of_a_request ? "said in the log: " : "a torn line in the log: ") << line;
    }
    return seen;
  }

  // Request n, a long one, for korvane `korvane`, and the interpreter that
  // runs it held still after the first of its copies and before its join; 0
  // when that moment was not caught.
  pid_t catch_long_request(pid_t korvane, int n) {
    Watch out;
    out.add(c() / "OUT", IN_CREATE | IN_MOVED_TO);
    put_request(n, true);
    const std::string first = long_copy_name(n, 1);
    if (!out.wait_for([&](const reliab::Event& e) { return e.name == first; }, 60s)) return 0;
    pid_t cmd = 0;
    for (const pid_t kid : children_of(korvane))
      if (!reliab::waiting_for_line(kid)) cmd = kid;
    if (cmd <= 0) return 0;
    strays_.push_back(cmd);
    stop_still(cmd);
    const bool in_the_middle = state_of(cmd) == 'T' && counter(n).empty() &&
                               !fs::exists(c() / "OUT" / long_copy_name(n, kLongRequestCopies));
    return in_the_middle ? cmd : 0;
  }

  korvane_test::TempDir dir_;
  std::vector<pid_t> instances_;
  std::vector<pid_t> stopped_;
  std::vector<pid_t> strays_;
};

TEST_F(Instances, ThreeOnOneFolderCarryOutEachRequestExactlyOnce) {
  std::vector<int> numbers;
  for (int n = 1; n <= 150; ++n) {
    put_request(n);
    numbers.push_back(n);
  }
  for (int i = 0; i < 3; ++i) start_instance();
  // More come while they work: half renamed into place, half written in
  // place while the instances look at them.
  for (int n = 151; n <= 300; ++n) {
    if (n % 2 == 0) put_request(n);
    else write_request_in_place(n);
    numbers.push_back(n);
  }
  ASSERT_TRUE(all_done()) << ::testing::PrintToString(queued());
  expect_exactly_once(numbers);
  const std::map<std::string, int> taken = log_requests();
  EXPECT_EQ(taken.size(), numbers.size());
  for (const auto& [name, times] : taken) EXPECT_EQ(times, 1) << name << " was taken " << times << " times";
  for (pid_t p : instances_) EXPECT_TRUE(alive(p));
}

// A korvane whose interpreter is held still in the middle of a request keeps
// that request from the others however long; killed, it leaves it to them,
// and they carry it out once.
TEST_F(Instances, OneKilledWhileItHoldsAClaimLeavesItsRequestToTheOthers) {
  constexpr int kLong = 1;
  const pid_t holder = start_instance();
  const pid_t cmd = catch_long_request(holder, kLong);
  ASSERT_GT(cmd, 0) << "no interpreter was caught between its first copy and its join";
  EXPECT_TRUE(reliab::holds_open(cmd, req() / "LAN00001.REQ")) << "the run does not hold the claim";

  std::vector<int> numbers;
  for (int n = 2; n <= 201; ++n) {
    put_request(n);
    numbers.push_back(n);
  }
  start_instance();
  start_instance();
  // The others take the oldest first: by the time they have done 100, they
  // have passed over the claimed one at every turn.
  ASSERT_TRUE(reliab::wait_until([&] { return counted(numbers) >= 100; }, 120s)) << counted(numbers);
  EXPECT_EQ(counter(kLong), "") << "another instance ran the request that was claimed";
  EXPECT_EQ(log_requests()["LAN00001.REQ"], 1);

  kill9(holder);
  ASSERT_TRUE(all_done()) << ::testing::PrintToString(queued());
  numbers.push_back(kLong);
  expect_exactly_once(numbers, {kLong});
  EXPECT_EQ(log_requests()["LAN00001.REQ"], 2) << "taken by one other, once";
}

// korvane killed while its interpreter is in the middle of a request: the
// interpreter ends with it (held still, it could not have ended by itself),
// so the korvane started anew carries the request out alone, and once.
TEST_F(Instances, AnInterpreterEndsWithItsKorvaneAndNeverRunsBesideTheNext) {
  constexpr int kLong = 1, kFirst = 2;
  const pid_t first = start_instance();
  // The first request is run by the interpreter korvane started; the next by
  // the copy that one made of itself.
  put_request(kFirst);
  ASSERT_TRUE(all_done());
  const pid_t cmd = catch_long_request(first, kLong);
  ASSERT_GT(cmd, 0) << "no interpreter was caught between its first copy and its join";

  kill9(first);
  EXPECT_TRUE(reliab::wait_until([&] { return !alive(cmd); }, 10s)) << "the interpreter outlived its korvane";
  // Were it there, it would go on now beside the next korvane.
  kill(cmd, SIGCONT);
  start_instance();
  ASSERT_TRUE(all_done()) << ::testing::PrintToString(queued());
  EXPECT_FALSE(alive(cmd));
  expect_exactly_once({kFirst, kLong}, {kLong});
}

// A request written anew under the name of one that runs is a request of its
// own: the batch of the one that runs stays its own (the other instance does
// not write it meanwhile), its end does not delete the new one, and the new
// one is carried out in its turn.
TEST_F(Instances, ARequestWrittenAnewUnderTheNameOfOneThatRunsIsCarriedOutToo) {
  constexpr int kOld = 1, kNew = 2;
  const pid_t first = start_instance();
  const pid_t cmd = catch_long_request(first, kOld);
  ASSERT_GT(cmd, 0) << "no interpreter was caught between its first copy and its join";
  const std::string batch = reliab::read_file(req() / "LAN00001.BAT");

  // The new request under the old one's name; a second instance looks at it.
  make_counter(kNew);
  svc::put_file(req() / "LAN00001.REQ", request_text(kNew));
  const pid_t second = start_instance();
  const fs::path second_out = dir_.path() / "out2";
  ASSERT_TRUE(reliab::wait_until(
      [&] { return reliab::read_file(second_out).find("LAN00001.BAT  not written") != std::string::npos; }, 30s))
      << reliab::read_file(second_out);
  EXPECT_EQ(reliab::read_file(req() / "LAN00001.BAT"), batch) << "the batch at work was written over";

  kill(cmd, SIGCONT);
  ASSERT_TRUE(all_done()) << ::testing::PrintToString(queued());
  EXPECT_EQ(counter(kOld), "x");
  EXPECT_EQ(counter(kNew), "x") << "the request written anew was not carried out";
  EXPECT_TRUE(same_content(c() / "OUT" / copy_name(kNew), d() / "FILES" / "SRC.DAT"));
  EXPECT_EQ(log_requests(true)["LAN00001.REQ"], 2) << "each version taken once";
  EXPECT_TRUE(alive(first) && alive(second));
}

}  // namespace
