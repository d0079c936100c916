// The order of a watched folder's requests: the index on its own, and the
// search through the watch on a real folder (notices, overflow, a folder
// replaced).
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/drives.h"
#include "platform/folder_index.h"
#include "platform/search.h"
#include "platform/watch.h"
#include "support/dos_test.h"

namespace {

namespace fs = std::filesystem;
using dos::FolderIndex;
using dos::FolderWatch;
using namespace std::chrono_literals;

std::vector<std::string> names_of(const FolderIndex& index) {
  std::vector<std::string> names;
  index.each_from(0, [&](std::string_view name, std::uint32_t) {
    names.emplace_back(name);
    return true;
  });
  return names;
}

using Names = std::vector<std::string>;

// Steps: a letter and a name: + appeared, r ready, - gone.
struct IndexCase {
  const char* what;
  std::vector<std::pair<char, std::string>> steps;
  Names order;
};

TEST(FolderIndex, KeepsTheOrderInWhichNamesBecameReady) {
  const IndexCase cases[] = {
      {"arrivals in order", {{'+', "LAN00003.REQ"}, {'+', "LAN00001.REQ"}, {'+', "LAN00002.REQ"}},
       {"LAN00003.REQ", "LAN00001.REQ", "LAN00002.REQ"}},
      {"made again keeps its place", {{'+', "LAN00001.REQ"}, {'+', "LAN00002.REQ"}, {'+', "LAN00001.REQ"}},
       {"LAN00001.REQ", "LAN00002.REQ"}},
      {"closed after writing goes to the end", {{'+', "LAN00001.REQ"}, {'+', "LAN00002.REQ"}, {'r', "LAN00001.REQ"}},
       {"LAN00002.REQ", "LAN00001.REQ"}},
      {"moved in over an old one", {{'r', "LAN00001.REQ"}, {'r', "LAN00002.REQ"}, {'r', "LAN00001.REQ"}},
       {"LAN00002.REQ", "LAN00001.REQ"}},
      {"gone and back", {{'+', "LAN00001.REQ"}, {'+', "LAN00002.REQ"}, {'-', "LAN00001.REQ"}, {'+', "LAN00001.REQ"}},
       {"LAN00002.REQ", "LAN00001.REQ"}},
      {"gone twice, gone unknown", {{'+', "LAN00001.REQ"}, {'-', "LAN00001.REQ"}, {'-', "LAN00001.REQ"}, {'-', "X.REQ"}},
       {}},
      {"only names the pattern matches",
       {{'+', "LAN00001.BAT"}, {'+', "LAN00001.REQ"}, {'r', ".~kv1.tmp"}, {'+', "LAN 0001.REQ"}, {'+', "lan00002.req"}},
       {"LAN00001.REQ", "LAN 0001.REQ", "lan00002.req"}},
  };
  for (const IndexCase& c : cases) {
    FolderIndex index("LAN?????.REQ");
    for (const auto& [op, name] : c.steps) {
      if (op == '+') index.appeared(name);
      if (op == 'r') index.ready(name);
      if (op == '-') index.gone(name);
    }
    EXPECT_EQ(names_of(index), c.order) << c.what;
    EXPECT_EQ(index.size(), c.order.size()) << c.what;
  }
}

// Places only grow: a search that goes on after a place sees what came later.
TEST(FolderIndex, GoingOnAfterAPlaceSeesLaterArrivals) {
  FolderIndex index("LAN?????.REQ");
  index.appeared("LAN00001.REQ");
  index.appeared("LAN00002.REQ");
  std::uint32_t first = 0;
  index.each_from(0, [&](std::string_view, std::uint32_t place) {
    first = place;
    return false;
  });
  index.gone("LAN00001.REQ");
  index.ready("LAN00003.REQ");
  index.ready("LAN00002.REQ");
  Names after;
  index.each_from(first + 1, [&](std::string_view name, std::uint32_t) {
    after.emplace_back(name);
    return true;
  });
  EXPECT_EQ(after, (Names{"LAN00003.REQ", "LAN00002.REQ"}));
}

// The high-water mark a caller gives memory back by: the most names kept at
// once since the last look, the count starting again from the names kept.
TEST(FolderIndex, TellsTheMostNamesKeptSinceTheLastLook) {
  FolderIndex index("LAN?????.REQ");
  EXPECT_EQ(index.take_most_kept(), 0u);
  for (const char* n : {"LAN00001.REQ", "LAN00002.REQ", "LAN00003.REQ", "OTHER.DAT"}) index.appeared(n);
  index.ready("LAN00001.REQ");  // a name kept already is no new one
  index.gone("LAN00002.REQ");
  index.gone("LAN00003.REQ");
  EXPECT_EQ(index.take_most_kept(), 3u);
  EXPECT_EQ(index.take_most_kept(), 1u);  // LAN00001.REQ is still kept
  index.gone("LAN00001.REQ");
  EXPECT_EQ(index.take_most_kept(), 1u);
  EXPECT_EQ(index.take_most_kept(), 0u);
}

TEST(FolderIndex, RebuildOrdersByTheLastChangeThenByName) {
  FolderIndex index("LAN?????.REQ");
  index.appeared("LAN00009.REQ");
  index.rebuild({{"LAN00003.REQ", {100, 5}},
                 {"LAN00001.REQ", {100, 7}},
                 {"LAN00004.REQ", {99, 999999999}},
                 {"LAN00002.REQ", {100, 5}},
                 {"NOTES.TXT", {1, 0}}});
  EXPECT_EQ(names_of(index), (Names{"LAN00004.REQ", "LAN00002.REQ", "LAN00003.REQ", "LAN00001.REQ"}));
}

// A real request folder on drive C:, watched and ordered as the poll does.
class WatchedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(req());
    place_ = dos::drives().resolve("C:\\REQ").place;
    watch_.watch(req());
    ASSERT_TRUE(watch_.watching());
    watch_.order(place_, "LAN?????.REQ");
  }
  fs::path req() const { return drive_.root() / "REQ"; }
  // Written aside and renamed in, as clients do.
  void drop(const std::string& name, const std::string& text = "COPY D:\\A X:\\B\r\n") {
    const fs::path aside = drive_.root() / "aside.tmp";
    std::ofstream(aside, std::ios::binary) << text;
    fs::rename(aside, req() / name);
  }
  // The names the poll's search gives, pass order, first to last.
  Names searched() {
    Names names;
    dos::Text area(128, '\0');
    const std::string pattern = "C:\\REQ\\LAN?????.REQ";
    dos::find_first(pattern, area);
    while (area[30] != '\0') {
      names.push_back(area.substr(30, area.find('\0', 30) - 30));
      if (!dos::find_next(pattern, area)) break;
    }
    return names;
  }
  std::vector<std::string> host_order() const {
    std::vector<std::string> names;
    DIR* d = opendir(req().c_str());
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
    return names;
  }

  korvane_test::DosDrive drive_;
  dos::host::Place place_;
  FolderWatch watch_;
};

TEST_F(WatchedFolder, LocalWatchHasNoTimeout) { EXPECT_EQ(watch_.timeout_ms(), FolderWatch::kNoTimeout); }

// Names dropped in an order of their own, which the directory's order does
// not follow: the search gives them oldest first, empty ones and ones made
// in place included, in the places they took.
TEST_F(WatchedFolder, SearchGivesRequestsInTheOrderTheyBecameReady) {
  EXPECT_TRUE(searched().empty());
  Names dropped;
  for (int i = 0; i < 60; ++i) {
    const int n = (i * 37) % 60;  // not in the order of their names
    char name[24];
    snprintf(name, sizeof name, "LAN%05d.REQ", n);
    dropped.push_back(name);
    if (i % 10 == 3) {
      std::ofstream(req() / name) << "";  // made in place, empty for now
    } else {
      drop(name);
    }
    if (i % 7 == 0) std::ofstream(req() / ("OTHER" + std::to_string(i) + ".DAT")) << "x";
  }
  ASSERT_NE(host_order().size(), 0u);
  std::vector<std::string> requests_listed;
  for (const std::string& n : host_order())
    if (n.size() == 12 && n.substr(8) == ".REQ") requests_listed.push_back(n);
  ASSERT_NE(requests_listed, dropped) << "the directory lists them in drop order: nothing to show";
  EXPECT_EQ(searched(), dropped);
  Names all;
  for (const dos::FoundFile& f : dos::find_all("C:\\REQ\\LAN?????.REQ")) all.push_back(f.name);
  EXPECT_EQ(all, dropped) << "every match, through the same order";

  // Requests done go; a newer one comes last; one replaced by a newer file
  // under its name is ready anew.
  fs::remove(req() / dropped[0]);
  fs::remove(req() / dropped[1]);
  drop("LAN99999.REQ");
  drop(dropped[2]);
  Names now(dropped.begin() + 3, dropped.end());
  now.push_back("LAN99999.REQ");
  now.push_back(dropped[2]);
  EXPECT_EQ(searched(), now);
}

// Host names that differ only in case are one DOS name to find_all(), in the
// order too: the capitals when they are there, else the first.
TEST_F(WatchedFolder, CaseTwinsCountOnce) {
  EXPECT_TRUE(searched().empty());  // the order is made; from now on, notices
  drop("lan00001.req");
  drop("Lan00001.req");
  drop("lan00002.req");
  drop("LAN00002.REQ");
  Names all;
  for (const dos::FoundFile& f : dos::find_all("C:\\REQ\\LAN?????.REQ")) all.push_back(f.place.rel);
  EXPECT_EQ(all, (Names{"REQ/lan00001.req", "REQ/LAN00002.REQ"}));
}

// Started beside a queue: the order comes from the listing, by each file's
// last change (a write, or the rename that brought it in).
TEST_F(WatchedFolder, QueueFoundAtStartIsOrderedByLastChange) {
  FolderWatch later;
  Names dropped;
  for (int i = 0; i < 20; ++i) {
    char name[24];
    snprintf(name, sizeof name, "LAN%05d.REQ", (i * 7) % 20);
    dropped.push_back(name);
    drop(name);
    std::this_thread::sleep_for(15ms);  // the file system's clock ticks coarsely
  }
  later.watch(req());
  later.order(place_, "LAN?????.REQ");
  EXPECT_EQ(searched(), dropped);
}

// More notices than the kernel queues: the notices are lost, so the next
// search lists the folder and finds every request, those whose notices
// were lost included, and none that has gone meanwhile.
TEST_F(WatchedFolder, OverflowedNoticesRebuildTheOrder) {
  drop("LAN00001.REQ");
  drop("LAN00002.REQ");
  ASSERT_EQ(searched(), (Names{"LAN00001.REQ", "LAN00002.REQ"}));
  long queued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  if (queued <= 0 || queued > 1'000'000) GTEST_SKIP() << "queue of " << queued << " notices";
  // Each rename is two notices; the queue fills before the requests below.
  std::ofstream(req() / "CHURN.A") << "x";
  for (long i = 0; i < queued / 2 + 16; ++i) {
    fs::rename(req() / (i % 2 ? "CHURN.B" : "CHURN.A"), req() / (i % 2 ? "CHURN.A" : "CHURN.B"));
  }
  fs::remove(req() / "LAN00001.REQ");
  drop("LAN00003.REQ");
  drop("LAN00004.REQ");
  EXPECT_EQ(searched(), (Names{"LAN00002.REQ", "LAN00003.REQ", "LAN00004.REQ"}));
  EXPECT_EQ(watch_.index().size(), 3u);
  // And the notices flow again.
  drop("LAN00005.REQ");
  EXPECT_EQ(searched(), (Names{"LAN00002.REQ", "LAN00003.REQ", "LAN00004.REQ", "LAN00005.REQ"}));
}

// Without notices to trust (a network folder), each pass compares the order
// with a listing: names kept keep their places, new ones come last in the
// order of their changes, gone ones go.
TEST_F(WatchedFolder, ListingKeepsTheOrderOfAFolderWithoutNotices) {
  FolderIndex index("LAN?????.REQ");
  drop("LAN00005.REQ");
  std::this_thread::sleep_for(15ms);
  drop("LAN00003.REQ");
  index.update_from(place_);
  EXPECT_EQ(names_of(index), (Names{"LAN00005.REQ", "LAN00003.REQ"}));
  drop("LAN00009.REQ");
  std::this_thread::sleep_for(15ms);
  drop("LAN00001.REQ");
  fs::remove(req() / "LAN00005.REQ");
  fs::create_directory(req() / "LAN00002.REQ");
  index.update_from(place_);
  EXPECT_EQ(names_of(index), (Names{"LAN00003.REQ", "LAN00009.REQ", "LAN00001.REQ"}));
  fs::remove_all(req());
  index.update_from(place_);
  EXPECT_EQ(index.size(), 0u);
}

// The folder itself moved away and made anew: the watch is dropped, and the
// new folder is listed once it is watched again.
TEST_F(WatchedFolder, FolderReplacedIsListedAgain) {
  drop("LAN00001.REQ");
  ASSERT_EQ(searched(), (Names{"LAN00001.REQ"}));
  fs::rename(req(), drive_.root() / "OLD");
  fs::create_directories(req());
  drop("LAN00002.REQ");
  EXPECT_TRUE(watch_.wait(100));
  EXPECT_FALSE(watch_.watching());
  EXPECT_EQ(watch_.timeout_ms(), FolderWatch::kScanTimeoutMs);
  EXPECT_EQ(searched(), (Names{"LAN00002.REQ"})) << "unwatched: each pass lists";
  watch_.watch(req());
  ASSERT_TRUE(watch_.watching());
  drop("LAN00003.REQ");
  EXPECT_EQ(searched(), (Names{"LAN00002.REQ", "LAN00003.REQ"}));
}

}  // namespace

// The watch of the ordered folder knows every case twin from its notices,
// so that a name's twins cost no probe; what it says is the folder as it is
// at the moment of asking, a twin made or gone just before included, of
// every kind of entry; it says nothing for another folder, for a name not
// in capitals, or while its notices cannot be trusted.
TEST_F(WatchedFolder, CaseTwinsAreKnownFromTheNoticesAtTheMomentOfAsking) {
  namespace host = dos::host;
  using Twins = std::optional<std::vector<std::string>>;
  EXPECT_TRUE(searched().empty());  // the order is made; from now on, notices
  EXPECT_EQ(watch_.twins_of(place_, "LAN00009.BAT"), Twins(std::vector<std::string>{}));

  std::ofstream(req() / "lan00009.bat") << "x";
  fs::create_directory(req() / "Lan00009.Bat");
  std::ofstream(req() / "LAN00009.BAX") << "x";  // no twin: another name
  EXPECT_EQ(watch_.twins_of(place_, "LAN00009.BAT"), Twins({"Lan00009.Bat", "lan00009.bat"}));
  const std::optional<host::Found> found = host::find_name(place_, "LAN00009.BAT");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->name == "lan00009.bat" || found->name == "Lan00009.Bat") << found->name;

  fs::remove(req() / "lan00009.bat");
  fs::rename(req() / "Lan00009.Bat", drive_.root() / "AWAY");
  EXPECT_EQ(watch_.twins_of(place_, "LAN00009.BAT"), Twins(std::vector<std::string>{}));
  EXPECT_FALSE(host::find_name(place_, "LAN00009.BAT"));

  // Made, or moved in, just before each lookup: never missed; gone just
  // before: never given.
  for (int i = 0; i < 200; ++i) {
    char twin[16], capitals[16];
    std::snprintf(twin, sizeof twin, "lan%05d.bat", i);
    std::snprintf(capitals, sizeof capitals, "LAN%05d.BAT", i);
    if (i % 2 == 0) {
      std::ofstream(req() / twin) << "x";
    } else {
      std::ofstream(drive_.root() / "aside") << "x";
      fs::rename(drive_.root() / "aside", req() / twin);
    }
    const std::optional<host::Found> f = host::find_name(place_, capitals);
    ASSERT_TRUE(f) << twin;
    EXPECT_EQ(f->name, twin);
    fs::remove(req() / twin);
    EXPECT_FALSE(host::find_name(place_, capitals)) << twin;
  }

  // Nothing said for what it does not keep.
  EXPECT_FALSE(watch_.twins_of(dos::drives().resolve("C:\\").place, "REQ"));
  EXPECT_FALSE(watch_.twins_of(place_, "lan00009.bat"));
  // A watch given up (its folder gone) cannot be trusted.
  fs::remove_all(req());
  EXPECT_FALSE(watch_.twins_of(place_, "LAN00009.BAT"));
}
