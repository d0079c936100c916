// The publication: read back cell by cell against the screen model, the
// folders it refuses, the reader's reasons and what it trusts, several
// instances in one folder and what killed ones leave, and whole copies while
// a writer in another process publishes as fast as it can.
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/publication.h"
#include "platform/screen.h"
#include "platform/share.h"
#include "support/child.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using dos::Publication;
using dos::Publisher;
using dos::Screen;

// Every byte in every foreground colour, a scrolled window and row 25.
void paint(Screen& s) {
  s.clear();
  for (int i = 0; i < 256; ++i) {
    s.set_foreground(i % 32);
    s.locate(1 + i / 80 % 24, 1 + i % 80);
    s.write(std::string(1, static_cast<char>(i)));
  }
  s.set_foreground(14);
  s.locate(25, 1);
  s.write(std::string(80, '\xCD'));
  s.locate(24, 70);
  s.write_line("scrolls");  // the fit test moves it to the next row: the window scrolls
  s.locate(12, 80);
  s.write("x");  // the cursor waits in column 81
}

void expect_same_picture(const Publication& p, const Screen& s) {
  for (int row = 1; row <= Screen::kRows; ++row) {
    for (int col = 1; col <= Screen::kCols; ++col) {
      const dos::Cell& got = p.cells[static_cast<std::size_t>((row - 1) * Screen::kCols + col - 1)];
      ASSERT_EQ(got, s.cell(row, col)) << "row " << row << " col " << col;
    }
  }
  EXPECT_EQ(p.cursor_row, s.cursor_row());
  EXPECT_EQ(p.cursor_col, s.cursor_col());
}

// The one publication of `folder`, or nullopt with the reason.
std::optional<Publication> the_publication(const fs::path& folder, std::string* why) {
  auto all = dos::read_publications(folder, why);
  if (all.size() != 1) {
    if (!all.empty()) *why = std::to_string(all.size()) + " publications";
    return std::nullopt;
  }
  return all.front();
}

bool has_publication(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().find("publication") != std::string::npos) return true;
  }
  return false;
}

// A process of the test's own that publishes in `folder` and waits, stopped
// by its pid when the test is over (or killed, to leave a stale publication).
class OtherInstance {
 public:
  explicit OtherInstance(const fs::path& folder) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      Publisher pub;
      Screen s;
      const char ok = pub.open(folder, {}, nullptr) && pub.publish(s, "queue: 0\n") ? '1' : '0';
      (void)!write(ready[1], &ok, 1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char ok = '0';
    opened_ = read(ready[0], &ok, 1) == 1 && ok == '1';
    close(ready[0]);
  }
  ~OtherInstance() { kill_now(); }
  bool opened() const { return opened_; }
  pid_t pid() const { return pid_; }
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool opened_ = false;
};

class PublicationTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("RUNTIME_DIRECTORY"); }
  fs::path folder() const { return dir_.path() / "run" / "cwd-test"; }
  fs::path own_file() const { return folder() / dos::publication_name(getpid()); }
  korvane_test::TempDir dir_;
};

TEST_F(PublicationTest, ReadsBackCellByCellAsTheModelChanges) {
  Publisher pub;
  std::string why;
  ASSERT_TRUE(pub.open(folder(), {dir_.path() / "drive"}, &why)) << why;
  Screen s;
  paint(s);
  ASSERT_TRUE(pub.publish(s, "queue: 3\ncurrent: C:\\REQ\\LAN00001.REQ\n"));
  auto p = the_publication(folder(), &why);
  ASSERT_TRUE(p) << why;
  expect_same_picture(*p, s);
  EXPECT_EQ(p->state, "queue: 3\ncurrent: C:\\REQ\\LAN00001.REQ\n");
  EXPECT_EQ(p->pid, getpid());
  EXPECT_EQ(p->stale_reason, "");
  EXPECT_EQ(p->sequence % 2, 0u);

  // A second batch: the copy follows, under a higher sequence number.
  const std::uint64_t first = p->sequence;
  s.set_foreground(3);
  s.locate(7, 23);
  s.write("\xC0\xC4\x10 D:\\FILES\\A.ZIP ");
  ASSERT_TRUE(pub.publish(s, std::string(5000, 's')));
  p = the_publication(folder(), &why);
  ASSERT_TRUE(p) << why;
  expect_same_picture(*p, s);
  EXPECT_GT(p->sequence, first);
  EXPECT_EQ(p->state, std::string(dos::kPublicationStateMax, 's')) << "the state is cut to its room";

  // The file and its folder: readable by all, writable by the instance alone.
  struct stat st {};
  ASSERT_EQ(stat(own_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u);

  // The end: an ended publication says so; removed, it is gone with its folder.
  pub.close_ended(false);
  p = the_publication(folder(), &why);
  ASSERT_TRUE(p) << why;
  EXPECT_NE(p->stale_reason.find("has ended"), std::string::npos) << p->stale_reason;
  Publisher again;
  ASSERT_TRUE(again.open(folder(), {}, &why)) << why;
  again.close_ended(true);
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_TRUE(dos::read_publications(folder(), &why).empty());
  EXPECT_NE(why.find("no instance publishes in"), std::string::npos) << why;
}

// Folders a publication must never go into.
TEST_F(PublicationTest, RefusesUnsafeFolders) {
  const fs::path base = dir_.path();
  fs::create_directories(base / "drive" / "sub");
  fs::create_directories(base / "open");
  fs::permissions(base / "open", fs::perms::all);  // 0777: others could plant files
  fs::create_directories(base / "elsewhere");
  fs::create_symlink(base / "elsewhere", base / "link");
  fs::create_directories(base / "loose" / "inst");
  fs::permissions(base / "loose" / "inst", fs::perms::all);
  struct Case {
    fs::path folder;
    const char* reason;
  } cases[] = {
      {base / "drive" / "sub" / "cwd-x", "inside a drive folder"},
      {base / "drive", "inside a drive folder"},
      {base / "open" / "cwd-x", "others may write"},
      {base / "link" / "cwd-x", "cannot open"},
      {base / "loose" / "inst", "others may write"},
  };
  for (const auto& c : cases) {
    Publisher pub;
    std::string why;
    EXPECT_FALSE(pub.open(c.folder, {base / "drive"}, &why)) << c.folder;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.folder << ": " << why;
    EXPECT_FALSE(has_publication(c.folder)) << c.folder;
  }
  EXPECT_TRUE(fs::is_empty(base / "elsewhere")) << "nothing is made through a link";
}

TEST_F(PublicationTest, ReaderGivesAReasonForWhatIsNoLivePublication) {
  std::string why;
  fs::create_directories(folder());
  EXPECT_TRUE(dos::read_publications(folder(), &why).empty());
  EXPECT_NE(why.find("no instance publishes in"), std::string::npos) << why;

  std::ofstream(folder() / dos::publication_name(1)) << "not a publication";
  EXPECT_TRUE(dos::read_publications(folder(), &why).empty());
  EXPECT_NE(why.find("is no publication"), std::string::npos) << why;
  fs::remove(folder() / dos::publication_name(1));

  // An instance that died without its end: its pid is gone.
  const pid_t child = fork();
  if (child == 0) {
    Publisher pub;
    Screen s;
    _exit(pub.open(folder(), {}, nullptr) && pub.publish(s, "queue: 0\n") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto p = the_publication(folder(), &why);
  ASSERT_TRUE(p) << why;
  EXPECT_EQ(p->pid, child);
  EXPECT_NE(p->stale_reason.find("is no longer running"), std::string::npos) << p->stale_reason;
}

// Instances in one folder each publish their own file; one opened later
// takes over none of them, the reader names them all, the first started
// process first (this test's own), and one that ends removes only its own.
TEST_F(PublicationTest, InstancesInOneFolderPublishTheirOwn) {
  Publisher pub;
  std::string why;
  ASSERT_TRUE(pub.open(folder(), {}, &why)) << why;
  Screen s;
  s.write("first");
  ASSERT_TRUE(pub.publish(s, "queue: 3\n"));
  OtherInstance second(folder());
  ASSERT_TRUE(second.opened());
  OtherInstance third(folder());
  ASSERT_TRUE(third.opened());
  auto all = dos::read_publications(folder(), &why);
  ASSERT_EQ(all.size(), 3u) << why;
  EXPECT_EQ(all[0].pid, getpid());
  EXPECT_EQ(all[1].pid, second.pid());
  EXPECT_EQ(all[2].pid, third.pid());
  EXPECT_EQ(all[0].state, "queue: 3\n");
  EXPECT_EQ(all[0].cells[0].ch, 'f');
  EXPECT_EQ(all[2].state, "queue: 0\n");
  for (const auto& p : all) EXPECT_EQ(p.stale_reason, "") << p.pid;
  EXPECT_LE(all[0].start_ticks, all[1].start_ticks);

  pub.close_ended(true);
  EXPECT_FALSE(fs::exists(own_file()));
  all = dos::read_publications(folder(), &why);
  ASSERT_EQ(all.size(), 2u) << why;
  EXPECT_EQ(all[0].pid, second.pid());
  EXPECT_EQ(all[1].pid, third.pid());
}

// What killed instances leave: their publications go when the next instance
// starts, in its own folder and in the "cwd-" folders beside it (with the
// folder once nothing else is in it); live ones, and anything not named like
// ours, stay.
TEST_F(PublicationTest, StalePublicationsAreSweptAtStart) {
  const fs::path base = folder().parent_path();
  OtherInstance live_beside(base / "cwd-live");
  OtherInstance live_here(folder());
  OtherInstance dead_here(folder());
  OtherInstance dead_beside(base / "cwd-dead");
  OtherInstance dead_other(base / "other-dead");
  for (const auto* o : {&live_beside, &live_here, &dead_here, &dead_beside, &dead_other}) ASSERT_TRUE(o->opened());
  const fs::path dead_file = folder() / dos::publication_name(dead_here.pid());
  const fs::path other_file = base / "other-dead" / dos::publication_name(dead_other.pid());
  const fs::path beside_file = base / "cwd-dead" / dos::publication_name(dead_beside.pid());
  dead_here.kill_now();
  dead_beside.kill_now();
  dead_other.kill_now();
  std::string why;
  ASSERT_EQ(dos::read_publications(folder(), &why).size(), 2u) << "a stale one is read until it is swept";
  // The one file of an earlier version, "publication", is read and swept alike.
  fs::rename(beside_file, base / "cwd-dead" / "publication");
  const auto earlier = dos::read_publications(base / "cwd-dead", &why);
  ASSERT_EQ(earlier.size(), 1u) << why;
  EXPECT_NE(earlier[0].stale_reason, "");

  Publisher next;
  ASSERT_TRUE(next.open(folder(), {}, &why)) << why;
  EXPECT_FALSE(fs::exists(dead_file));
  EXPECT_FALSE(fs::exists(base / "cwd-dead"));
  EXPECT_TRUE(fs::exists(folder() / dos::publication_name(live_here.pid())));
  EXPECT_TRUE(fs::exists(base / "cwd-live" / dos::publication_name(live_beside.pid())));
  EXPECT_TRUE(fs::exists(other_file));
  EXPECT_TRUE(fs::exists(own_file()));
  const auto all = dos::read_publications(folder(), &why);
  ASSERT_EQ(all.size(), 2u) << why;
  for (const auto& p : all) EXPECT_EQ(p.stale_reason, "") << p.pid;
}

// A folder of mode `mode`, made with its parents.
fs::path folder_of_mode(const fs::path& f, fs::perms mode) {
  fs::create_directories(f);
  fs::permissions(f, mode);
  return f;
}

// What the reader refuses, each planted as another local user would (uid
// kOther, given with chown: the tests run as root) in a sticky folder open to
// all, as /tmp is; and what it takes: a folder that root gave to another
// user in a folder only root writes to, as systemd does for a service.
TEST_F(PublicationTest, ReaderTrustsOnlyWhatTheWriterWould) {
  if (geteuid() != 0) GTEST_SKIP() << "files of another user are made with chown, as root";
  constexpr uid_t kOther = 54321;
  const auto open_to_all = fs::perms::all | fs::perms::sticky_bit;
  const auto usual = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                     fs::perms::others_exec;
  // A live publication (this process's), copied where each case wants it.
  Publisher source;
  std::string why;
  ASSERT_TRUE(source.open(folder(), {}, &why)) << why;
  const std::string name = dos::publication_name(getpid());
  const auto put = [&](const fs::path& f) {
    folder_of_mode(f, usual);
    fs::copy_file(own_file(), f / name);
    return f / name;
  };
  const auto own = [](const fs::path& p, uid_t uid) { EXPECT_EQ(lchown(p.c_str(), uid, uid), 0) << p; };
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path& tmp)> plant;  // the folder to read
    const char* reason;                                  // empty: taken
  } cases[] = {
      {"another user's folder in /tmp",
       [&](const fs::path& tmp) {
         put(tmp / "korvane-0" / "cwd-x");
         own(tmp / "korvane-0", kOther);
         return tmp / "korvane-0" / "cwd-x";
       },
       "korvane-0 is refused: it belongs to another user (uid 54321)"},
      {"a folder of root's that others may write to",
       [&](const fs::path& tmp) {
         put(tmp / "korvane-0" / "cwd-x");
         fs::permissions(tmp / "korvane-0", fs::perms::all);
         return tmp / "korvane-0" / "cwd-x";
       },
       "korvane-0 is refused: others may write to it"},
      {"a link to a folder elsewhere",
       [&](const fs::path& tmp) {
         put(tmp / "elsewhere" / "cwd-x");
         fs::create_directory_symlink(tmp / "elsewhere", tmp / "korvane-0");
         return tmp / "korvane-0" / "cwd-x";
       },
       "korvane-0 is refused: it is a link"},
      {"a link as the instance's folder",
       [&](const fs::path& tmp) {
         put(tmp / "elsewhere");
         folder_of_mode(tmp / "korvane-0", usual);
         fs::create_directory_symlink(tmp / "elsewhere", tmp / "korvane-0" / "cwd-x");
         return tmp / "korvane-0" / "cwd-x";
       },
       "cwd-x is refused: it is a link"},
      {"another user's file",
       [&](const fs::path& tmp) {
         own(put(tmp / "korvane-0" / "cwd-x"), kOther);
         return tmp / "korvane-0" / "cwd-x";
       },
       "is refused: it belongs to another user (uid 54321)"},
      {"a file others may write to",
       [&](const fs::path& tmp) {
         fs::permissions(put(tmp / "korvane-0" / "cwd-x"), fs::perms::all);
         return tmp / "korvane-0" / "cwd-x";
       },
       "is refused: others may write to it"},
      {"a link as the file",
       [&](const fs::path& tmp) {
         folder_of_mode(tmp / "korvane-0" / "cwd-x", usual);
         fs::create_symlink(own_file(), tmp / "korvane-0" / "cwd-x" / name);
         return tmp / "korvane-0" / "cwd-x";
       },
       "Too many levels of symbolic links"},
      {"another user's folder higher up",
       [&](const fs::path& tmp) {
         put(tmp / "home" / "tmp" / "korvane-0" / "cwd-x");
         own(tmp / "home", kOther);
         return tmp / "home" / "tmp" / "korvane-0" / "cwd-x";
       },
       "home is refused: it belongs to another user (uid 54321)"},
      {"another user's runtime folder in /tmp",
       [&](const fs::path& tmp) {
         own(put(tmp / "site"), kOther);
         own(tmp / "site", kOther);
         return tmp / "site";
       },
       "site is refused: it belongs to another user (uid 54321)"},
      {"a runtime folder root gave to another user",
       [&](const fs::path& tmp) {
         const fs::path site = folder_of_mode(tmp / "run" / "korvane", usual) / "site";
         fs::permissions(tmp / "run", usual);
         own(put(site), kOther);
         own(site, kOther);
         return site;
       },
       ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path tmp = folder_of_mode(dir_.path() / ("tmp" + std::to_string(++n)), open_to_all);
    const fs::path planted = c.plant(tmp);
    const auto all = dos::read_publications(planted, &why);
    if (*c.reason == '\0') {
      ASSERT_EQ(all.size(), 1u) << c.what << ": " << why;
      EXPECT_EQ(all[0].pid, getpid()) << c.what;
      EXPECT_EQ(all[0].stale_reason, "") << c.what;
      continue;
    }
    EXPECT_TRUE(all.empty()) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
}

// The folder the reader walks through is swapped, in a tight loop, with a
// link to a planted folder and with another user's real folder: the reader
// checks what it opened, never a name, so whatever moment a swap hits, it
// never takes the planted publication.
TEST_F(PublicationTest, SwappedFoldersNeverLeadTheReaderToAPlantedPublication) {
  if (geteuid() != 0) GTEST_SKIP() << "files of another user are made with chown, as root";
  constexpr uid_t kOther = 54321;
  Publisher pub;
  std::string why;
  ASSERT_TRUE(pub.open(folder(), {}, &why)) << why;
  Screen s;
  ASSERT_TRUE(pub.publish(s, "good\n"));
  const std::string name = dos::publication_name(getpid());
  const fs::path tmp = folder_of_mode(dir_.path() / "tmp", fs::perms::all | fs::perms::sticky_bit);
  fs::create_directories(tmp / "korvane-0" / "cwd-x");
  fs::copy_file(own_file(), tmp / "korvane-0" / "cwd-x" / name);
  // The planted copy says "planted" where the good one says "good".
  fs::create_directories(tmp / "planted" / "cwd-x");
  std::ifstream in(own_file(), std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  image.replace(image.find("good\n"), 5, "plant");
  { std::ofstream(tmp / "planted" / "cwd-x" / name, std::ios::binary) << image; }
  for (const auto& p : {tmp / "planted", tmp / "planted" / "cwd-x", tmp / "planted" / "cwd-x" / name}) {
    ASSERT_EQ(lchown(p.c_str(), kOther, kOther), 0) << p;
  }
  fs::create_directory_symlink(tmp / "planted", tmp / "link");
  const std::string flipper = std::string(getenv("KORVANE_TEST_BIN_DIR")) + "/flipper";
  for (const char* other : {"link", "planted"}) {
    korvane_test::Child swapper({flipper, tmp.string(), "korvane-0", other});
    ASSERT_TRUE(swapper.wait_for_line("ready")) << other;
    int good = 0, refused = 0;
    // Until both outcomes have come many times: the swaps were seen at work.
    for (int i = 0; i < 200000 && (good < 100 || refused < 100); ++i) {
      const auto all = dos::read_publications(tmp / "korvane-0" / "cwd-x", &why);
      for (const auto& p : all) ASSERT_EQ(p.state, "good\n") << other << ": a planted publication was taken";
      ++(all.empty() ? refused : good);
    }
    EXPECT_GE(good, 100) << other;
    EXPECT_GE(refused, 100) << other;
    kill(swapper.pid(), SIGKILL);
    swapper.wait();
    // The good folder back under its name, wherever the last swap left it.
    struct stat st {};
    if (lstat((tmp / "korvane-0").c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || st.st_uid != 0)) {
      ASSERT_EQ(renameat2(AT_FDCWD, (tmp / "korvane-0").c_str(), AT_FDCWD, (tmp / other).c_str(), RENAME_EXCHANGE), 0);
    }
  }
}

// A writer in another process publishes pictures of one byte each, as fast
// as it can; every copy the reader takes is one whole picture.
TEST_F(PublicationTest, CopiesAreWholeWhileTheWriterPublishes) {
  constexpr std::size_t kFilled = Screen::kWindowRows * Screen::kCols - 1;  // the window, without scrolling
  Publisher pub;
  std::string why;
  ASSERT_TRUE(pub.open(folder(), {}, &why)) << why;
  const std::uint64_t opened = the_publication(folder(), &why)->sequence;
  const pid_t writer = fork();
  if (writer == 0) {
    Screen s;
    for (int i = 0;; ++i) {
      s.clear();
      s.write(std::string(kFilled, static_cast<char>('A' + i % 26)));
      pub.publish(s, std::string(1 + i % 3000, static_cast<char>('a' + i % 26)));
    }
  }
  struct Stop {
    pid_t pid;
    ~Stop() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } stop{writer};
  int copies = 0;
  std::uint64_t last = 0;
  for (int i = 0; i < 3000; ++i) {
    const auto p = the_publication(folder(), &why);
    ASSERT_TRUE(p) << why;
    if (p->sequence == opened) continue;  // the writer has not published yet
    const unsigned char ch = p->cells[0].ch;
    for (std::size_t c = 0; c < kFilled; ++c) ASSERT_EQ(p->cells[c].ch, ch) << "cell " << c;
    ASSERT_FALSE(p->state.empty());
    ASSERT_EQ(p->state.find_first_not_of(p->state[0]), std::string::npos);
    EXPECT_EQ(p->state[0] - 'a', ch - 'A');
    if (p->sequence != last) ++copies;
    last = p->sequence;
  }
  EXPECT_GT(copies, 1) << "the writer was seen at work";
}

TEST_F(PublicationTest, RuntimeFoldersOfInstances) {
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  const std::string kept = xdg ? xdg : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/4321", 1);
  const fs::path a = dos::runtime_folder_of_folder("/srv/site/a");
  EXPECT_EQ(a.parent_path(), fs::path("/run/user/4321/korvane"));
  EXPECT_EQ(a.filename().string().rfind("cwd-", 0), 0u);
  EXPECT_EQ(a.filename().string().size(), 20u);
  EXPECT_NE(a, dos::runtime_folder_of_folder("/srv/site/b"));
  EXPECT_EQ(a, dos::runtime_folder_of_folder("/srv/site/a"));
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(dos::runtime_folder_of_folder("/srv/site/a").parent_path(),
            fs::path("/var/tmp/korvane-" + std::to_string(geteuid())));
  const auto all = dos::runtime_folders_of_folder("/srv/site/a");
  const std::string uid = std::to_string(geteuid());
  const std::string id = a.filename().string();
  EXPECT_EQ(all.runtime, (std::vector<fs::path>{"/run/user/" + uid + "/korvane/" + id}));
  EXPECT_EQ(all.temporary, (std::vector<fs::path>{"/var/tmp/korvane-" + uid + "/" + id, "/tmp/korvane-" + uid + "/" + id}));
  setenv("XDG_RUNTIME_DIR", "/run/user/4321", 1);
  EXPECT_EQ(dos::runtime_folders_of_folder("/srv/site/a").runtime,
            (std::vector<fs::path>{"/run/user/4321/korvane/" + id, "/run/user/" + uid + "/korvane/" + id}));
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(dos::runtime_folder_of_service("site1"), fs::path("/run/korvane/site1"));
  setenv("RUNTIME_DIRECTORY", "/run/korvane/site1:/run/other", 1);
  EXPECT_EQ(dos::own_runtime_folder(), fs::path("/run/korvane/site1"));
  unsetenv("RUNTIME_DIRECTORY");
  unsetenv("TMPDIR");
  if (xdg) setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
}

// The holder of a file: the process and its program's name.
TEST_F(PublicationTest, HolderOfAFileIsNamed) {
  const fs::path file = dir_.path() / "HELD.TXT";
  std::ofstream(file) << "x";
  // The file as the drive layer reaches it: HELD.TXT on a drive mapped onto the folder.
  dos::host::set_drive_folder(25, dir_.path());
  const dos::host::Place place{25, "HELD.TXT"};
  EXPECT_FALSE(dos::find_holder(place)) << "nobody holds it yet";
  korvane_test::Child holder({std::string(getenv("KORVANE_TEST_BIN_DIR")) + "/holder", "read", file.string()});
  ASSERT_TRUE(holder.wait_for_line("ready"));
  const auto h = dos::find_holder(place);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->pid, holder.pid());
  EXPECT_EQ(h->program, "holder");
  holder.close_stdin();
  holder.wait();
  EXPECT_FALSE(dos::find_holder(place));
  dos::host::set_drive_folder(25, {});
}

}  // namespace
