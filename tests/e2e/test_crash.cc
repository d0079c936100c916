// Crash at any moment: korvane killed with SIGKILL at chosen points of a
// request's life, then started again. Each point is reached by watching for
// a state that can be seen from outside (the batch file being written, the
// wait for a destination held open) and stopping the process that is in it,
// or by holding the interpreter's first read of a copy's source (a fanotify
// permission mark, support/access_gate.h), so the kill lands exactly there.
// Afterwards every request is carried out, no destination was ever seen
// half written under its final name, nothing temporary is left, and a batch
// file left behind by the crash is written anew, never run as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/search.h"
#include "support/access_gate.h"
#include "support/reliab_site.h"

namespace {

using namespace reliab;

constexpr std::uintmax_t kBig = 8u << 20;
constexpr std::uintmax_t kSmall = 5000;

// A process held still while the test looks at it.
void pause_process(pid_t p) {
  kill(p, SIGSTOP);
  wait_until([&] {
    const std::string stat = read_proc("/proc/" + std::to_string(p) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat[close + 2] == 'T';
  }, 5s);
}

class Crash : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.standard_config();
    write_pattern_file(site_.d() / "FILES" / "SMALL.DAT", kSmall, 1);
  }

  void make_big() { write_pattern_file(site_.d() / "FILES" / "BIG.DAT", kBig, 2); }

  // Waits until korvane has carried out every request and is idle again.
  void expect_all_done(std::chrono::milliseconds limit = 30s) {
    EXPECT_TRUE(wait_until(
        [&] {
          for (const std::string& n : Site::names_in(site_.req()))
            if (n.size() > 4 && (n.substr(n.size() - 4) == ".REQ" || n.substr(n.size() - 4) == ".BAT")) return false;
          return site_.interpreter() == 0;
        },
        limit))
        << "left in REQ: " << ::testing::PrintToString(Site::names_in(site_.req()));
  }

  // Exactly the destinations, each whole, nothing else in OUT, and nothing
  // at all left in the request folder.
  void expect_destinations(const std::map<std::string, std::string>& dest_to_source) {
    std::set<std::string> want;
    for (const auto& [dest, source] : dest_to_source) {
      want.insert(dest);
      EXPECT_TRUE(same_content(site_.out() / dest, site_.d() / "FILES" / source)) << dest;
    }
    EXPECT_EQ(Site::names_in(site_.out()), want);
    EXPECT_EQ(Site::names_in(site_.req()), std::set<std::string>{});
  }

  Site site_;
};

// The interpreter of korvane `site` held at its first read of the source
// `gate` watches: its copy has begun (the destination made in `folder`, not a
// byte of it written) and waits there until the gate lets it go; 0 when that
// moment never came.
pid_t hold_interpreter_mid_copy(Site& site, AccessGate& gate, const fs::path& folder) {
  if (!wait_until([&] { return gate.held() != 0; }, 30s)) return 0;
  const pid_t cmd = gate.held();
  site.remember(cmd);
  return writing_into(cmd, folder).empty() ? 0 : cmd;
}

const char* const kBigAndSmall =
    "COPY D:\\FILES\\BIG.DAT C:\\OUT\\BIG.DAT\r\nCOPY D:\\FILES\\SMALL.DAT C:\\OUT\\SMALL.DAT\r\n";

TEST_F(Crash, KilledWhileTheInterpreterCopiesTheCopyIsCutShortWithItAndTheRequestIsCarriedOutAgain) {
  make_big();
  AccessGate gate(site_.d() / "FILES" / "BIG.DAT");
  if (!gate.usable()) GTEST_SKIP() << "a copy cannot be held in its middle here: " << gate.why_not();
  FinalNameWatch finals(site_.out(), {{"BIG.DAT", kBig}, {"SMALL.DAT", kSmall}});
  site_.start();
  site_.drop_request("LAN00001.REQ", kBigAndSmall);
  const pid_t cmd = hold_interpreter_mid_copy(site_, gate, site_.out());
  ASSERT_GT(cmd, 0) << "no copy was caught in its middle";
  EXPECT_FALSE(fs::exists(site_.out() / "BIG.DAT"));

  site_.kill9();
  // The interpreter ends with its korvane, held as it was: its copy is cut
  // short and leaves nothing.
  ASSERT_TRUE(wait_until([&] { return !alive(cmd); }, 10s)) << "the interpreter outlived its korvane";
  gate.release();
  EXPECT_EQ(Site::names_in(site_.out()), std::set<std::string>{});
  EXPECT_TRUE(fs::exists(site_.req() / "LAN00001.REQ")) << "the request went with the crash";

  site_.start();
  expect_all_done();
  finals.stop();
  EXPECT_EQ(finals.faults(), std::vector<std::string>{});
  expect_destinations({{"BIG.DAT", "BIG.DAT"}, {"SMALL.DAT", "SMALL.DAT"}});
}

TEST_F(Crash, KilledWithItsInterpreterANewDestinationLeavesNothingBehind) {
  make_big();
  AccessGate gate(site_.d() / "FILES" / "BIG.DAT");
  if (!gate.usable()) GTEST_SKIP() << "a copy cannot be held in its middle here: " << gate.why_not();
  FinalNameWatch finals(site_.out(), {{"BIG.DAT", kBig}, {"SMALL.DAT", kSmall}});
  site_.start();
  site_.drop_request("LAN00001.REQ", kBigAndSmall);
  const pid_t cmd = hold_interpreter_mid_copy(site_, gate, site_.out());
  ASSERT_GT(cmd, 0) << "no copy was caught in its middle";
  site_.kill9();
  kill(cmd, SIGKILL);
  ASSERT_TRUE(wait_until([&] { return !alive(cmd); }));
  EXPECT_EQ(Site::names_in(site_.out()), std::set<std::string>{}) << "the killed copy left something";

  site_.start();
  expect_all_done();
  finals.stop();
  EXPECT_EQ(finals.faults(), std::vector<std::string>{});
  expect_destinations({{"BIG.DAT", "BIG.DAT"}, {"SMALL.DAT", "SMALL.DAT"}});
}

// The names the DOS side sees in a folder, by the same search as everybody's.
std::vector<std::string> dos_names(const Site& site, const std::string& pattern) {
  dos::Drives::Folders folders;
  folders['C' - 'A'] = site.c();
  folders['D' - 'A'] = site.d();
  dos::set_drives(*dos::Drives::make(folders, site.c()));
  std::vector<std::string> out;
  for (const dos::FoundFile& f : dos::find_all(pattern)) out.push_back(f.name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(Crash, KilledWithItsInterpreterWhileReplacingTheOldDestinationStaysAndThePartialCopyGoesLater) {
  make_big();
  const std::string old = "the earlier version\r\n";
  write_file(site_.out() / "BIG.DAT", old);
  AccessGate gate(site_.d() / "FILES" / "BIG.DAT");
  if (!gate.usable()) GTEST_SKIP() << "a copy cannot be held in its middle here: " << gate.why_not();
  FinalNameWatch finals(site_.out(), {{"BIG.DAT", {kBig, old.size()}}, {"SMALL.DAT", {kSmall}}});
  site_.start();
  site_.drop_request("LAN00001.REQ", kBigAndSmall);
  const pid_t cmd = hold_interpreter_mid_copy(site_, gate, site_.out());
  ASSERT_GT(cmd, 0) << "no copy was caught in its middle";
  site_.kill9();
  kill(cmd, SIGKILL);
  ASSERT_TRUE(wait_until([&] { return !alive(cmd); }));
  EXPECT_EQ(read_file(site_.out() / "BIG.DAT"), old) << "the earlier version was touched";
  std::vector<std::string> stale;
  for (const std::string& n : Site::names_in(site_.out()))
    if (is_temp_name(n)) stale.push_back(n);
  ASSERT_EQ(stale.size(), 1u) << "the partial copy has no name of its own";
  EXPECT_LT(fs::file_size(site_.out() / stale[0]), kBig);
  // Half a copy is nothing the DOS side can see or wait for.
  EXPECT_EQ(dos_names(site_, "C:\\OUT\\*.*"), std::vector<std::string>{"BIG.DAT"});

  site_.start();
  expect_all_done();
  EXPECT_TRUE(same_content(site_.out() / "BIG.DAT", site_.d() / "FILES" / "BIG.DAT"));
  EXPECT_EQ(dos_names(site_, "C:\\OUT\\*.*"), (std::vector<std::string>{"BIG.DAT", "SMALL.DAT"}));

  // Once it has lain still for two seconds, the next copy that replaces a
  // file of the folder (and so gives a temporary name there) removes it.
  ASSERT_TRUE(wait_until(
      [&] {
        struct stat st {};
        return lstat((site_.out() / stale[0]).c_str(), &st) != 0 || st.st_ctim.tv_sec + 3 < time(nullptr);
      },
      10s));
  site_.drop_request("LAN00002.REQ", "COPY D:\\FILES\\SMALL.DAT C:\\OUT\\SMALL.DAT\r\n");
  expect_all_done();
  finals.stop();
  EXPECT_EQ(finals.faults(), std::vector<std::string>{});
  expect_destinations({{"BIG.DAT", "BIG.DAT"}, {"SMALL.DAT", "SMALL.DAT"}});
}

TEST_F(Crash, KilledWhileTheBatchIsWrittenTheLeftoverBatchIsWrittenAnewNotRun) {
  // Enough lines that the batch is still being written when it is caught.
  constexpr int kLines = 600;
  std::string request;
  std::map<std::string, std::string> dests;
  for (int i = 0; i < kLines; ++i) {
    const std::string name = "F" + std::to_string(10000 + i).substr(1) + ".DAT";
    request += "COPY D:\\FILES\\SMALL.DAT C:\\OUT\\" + name + "\r\n";
    dests[name] = "SMALL.DAT";
  }
  Watch req;
  req.add(site_.req(), IN_MODIFY);
  site_.start();
  site_.drop_request("LAN00001.REQ", request);
  ASSERT_TRUE(req.wait_for([](const Event& e) { return e.name == "LAN00001.BAT"; })) << "no batch was written";
  const pid_t korvane = site_.pid();
  pause_process(korvane);
  const fs::path bat = site_.req() / "LAN00001.BAT";
  ASSERT_TRUE(holds_open(korvane, bat)) << "the batch was no longer being written";
  EXPECT_EQ(site_.interpreter(), 0);
  const std::uintmax_t partial = fs::file_size(bat);
  EXPECT_GT(partial, 0u);
  EXPECT_LT(partial, request.size());
  site_.kill9();

  // What the crash left, with a line that must never run.
  std::ofstream(bat, std::ios::binary | std::ios::app) << "\r\nMD C:\\FROMOLD\r\n";
  site_.start();
  expect_all_done(60s);
  EXPECT_FALSE(fs::exists(site_.c() / "FROMOLD")) << "the leftover batch was run as it was";
  expect_destinations(dests);
}

TEST_F(Crash, LeftoverBatchBesideARequestIsReplacedBeforeItRuns) {
  write_file(site_.req() / "LAN00007.BAT", "@echo off\r\nMD C:\\FROMOLD\r\nDEL C:\\OUT\\KEEP.DAT\r\n");
  write_file(site_.out() / "KEEP.DAT", "keep");
  site_.drop_request("LAN00007.REQ", "COPY D:\\FILES\\SMALL.DAT C:\\OUT\\SMALL.DAT\r\n");
  site_.start();
  expect_all_done();
  EXPECT_FALSE(fs::exists(site_.c() / "FROMOLD"));
  EXPECT_EQ(read_file(site_.out() / "KEEP.DAT"), "keep");
  EXPECT_TRUE(same_content(site_.out() / "SMALL.DAT", site_.d() / "FILES" / "SMALL.DAT"));
}

TEST_F(Crash, KilledDuringTheDestinationWaitAfterTheBatchIsDeleted) {
  // The second line writes nothing (an ECHO into nul) but names a destination
  // that another program holds open, so the wait for it holds the request.
  write_file(site_.out() / "HELD.DAT", "held");
  Holder holder(site_.out() / "HELD.DAT");
  ASSERT_TRUE(holder.ready());
  site_.start();
  site_.drop_request("LAN00001.REQ",
                     "COPY D:\\FILES\\SMALL.DAT C:\\OUT\\A.DAT\r\nECHO D:\\FILES\\SMALL.DAT C:\\OUT\\HELD.DAT\r\n");
  const fs::path req = site_.req() / "LAN00001.REQ", bat = site_.req() / "LAN00001.BAT";
  auto waiting = [&] {
    return fs::exists(req) && !fs::exists(bat) && fs::exists(site_.out() / "A.DAT") && site_.interpreter() == 0;
  };
  ASSERT_TRUE(wait_until(waiting)) << "korvane never came to the wait";
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(waiting()) << "the wait did not hold";
  struct stat first {};
  ASSERT_EQ(stat((site_.out() / "A.DAT").c_str(), &first), 0);
  site_.kill9();

  // Started again, the request is taken up again (its batch made and
  // deleted) and waits again; its batch, which came to its end, is not run
  // again (a copy made anew would be a new file).
  Watch watch;
  watch.add(site_.req(), IN_DELETE);
  site_.start();
  ASSERT_TRUE(watch.wait_for([](const Event& e) { return e.name == "LAN00001.BAT"; }))
      << "the request was not taken up again";
  ASSERT_TRUE(waiting());
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(waiting()) << "the request ended while its destination was held";
  holder.release();
  expect_all_done();
  EXPECT_TRUE(same_content(site_.out() / "A.DAT", site_.d() / "FILES" / "SMALL.DAT"));
  struct stat now {};
  ASSERT_EQ(stat((site_.out() / "A.DAT").c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, first.st_ino) << "the batch ran again";
  EXPECT_EQ(read_file(site_.out() / "HELD.DAT"), "held");
}

// Kills at moments the test does not choose, with the interpreter now and
// then killed too, rounds after rounds; then one undisturbed run.
TEST_F(Crash, KilledAtRandomMomentsNothingIsLostOrLeftHalfDone) {
  constexpr std::uintmax_t kMedium = 12u << 20;
  write_pattern_file(site_.d() / "FILES" / "MEDIUM.DAT", kMedium, 3);
  std::map<std::string, std::uintmax_t> sizes;
  std::map<std::string, std::string> dests;
  std::mt19937 rng(20240611);
  FinalNameWatch* finals = nullptr;
  std::vector<std::pair<std::string, std::string>> requests;
  for (int r = 0; r < 8; ++r) {
    for (int k = 0; k < 3; ++k) {
      const std::string id = std::to_string(r) + std::to_string(k);
      const bool medium = k != 1;
      const std::string dest = "R" + id + (medium ? "M" : "S") + ".DAT";
      requests.push_back({"LAN000" + id + ".REQ", "COPY D:\\FILES\\" + std::string(medium ? "MEDIUM" : "SMALL") +
                                                      ".DAT C:\\OUT\\" + dest + "\r\n"});
      sizes[dest] = medium ? kMedium : kSmall;
      dests[dest] = medium ? "MEDIUM.DAT" : "SMALL.DAT";
    }
  }
  finals = new FinalNameWatch(site_.out(), sizes);
  std::size_t dropped = 0;
  for (int round = 0; round < 8; ++round) {
    site_.start();
    for (int k = 0; k < 3; ++k, ++dropped) site_.drop_request(requests[dropped].first, requests[dropped].second);
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 400));
    const pid_t cmd = site_.interpreter();
    site_.kill9();
    if (cmd > 0 && rng() % 2 == 0) kill(cmd, SIGKILL);
  }
  site_.start();
  expect_all_done(60s);
  // Stale temporary files go, once they have lain still for two seconds,
  // with the next copy that gives a temporary name in their folder: one that
  // replaces a file there (the same data, so every size stays as it was).
  std::this_thread::sleep_for(2500ms);
  site_.drop_request("LAN00099.REQ", "COPY D:\\FILES\\SMALL.DAT C:\\OUT\\R01S.DAT\r\n");
  expect_all_done();
  finals->stop();
  EXPECT_EQ(finals->faults(), std::vector<std::string>{});
  delete finals;
  expect_destinations(dests);
}

}  // namespace
