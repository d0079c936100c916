// The publication: read back cell by cell against the screen model, the
// folders it refuses, the reader's reasons, and whole copies while a writer
// in another process publishes as fast as it can.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

class PublicationTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("RUNTIME_DIRECTORY"); }
  fs::path folder() const { return dir_.path() / "run" / "cwd-test"; }
  korvane_test::TempDir dir_;
};

TEST_F(PublicationTest, ReadsBackCellByCellAsTheModelChanges) {
  Publisher pub;
  std::string why;
  ASSERT_TRUE(pub.open(folder(), {dir_.path() / "drive"}, &why)) << why;
  Screen s;
  paint(s);
  ASSERT_TRUE(pub.publish(s, "queue: 3\ncurrent: C:\\REQ\\LAN00001.REQ\n"));
  auto p = dos::read_publication(folder(), &why);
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
  p = dos::read_publication(folder(), &why);
  ASSERT_TRUE(p) << why;
  expect_same_picture(*p, s);
  EXPECT_GT(p->sequence, first);
  EXPECT_EQ(p->state, std::string(dos::kPublicationStateMax, 's')) << "the state is cut to its room";

  // The file and its folder: readable by all, writable by the instance alone.
  struct stat st {};
  ASSERT_EQ(stat((folder() / dos::kPublicationName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u);

  // The end: an ended publication says so; removed, it is gone with its folder.
  pub.close_ended(false);
  p = dos::read_publication(folder(), &why);
  ASSERT_TRUE(p) << why;
  EXPECT_NE(p->stale_reason.find("has ended"), std::string::npos) << p->stale_reason;
  Publisher again;
  ASSERT_TRUE(again.open(folder(), {}, &why)) << why;
  again.close_ended(true);
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_FALSE(dos::read_publication(folder(), &why));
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
    EXPECT_FALSE(fs::exists(c.folder / dos::kPublicationName)) << c.folder;
  }
  EXPECT_TRUE(fs::is_empty(base / "elsewhere")) << "nothing is made through a link";
}

TEST_F(PublicationTest, ReaderGivesAReasonForWhatIsNoLivePublication) {
  std::string why;
  fs::create_directories(folder());
  EXPECT_FALSE(dos::read_publication(folder(), &why));
  EXPECT_NE(why.find("no instance publishes in"), std::string::npos) << why;

  std::ofstream(folder() / dos::kPublicationName) << "not a publication";
  EXPECT_FALSE(dos::read_publication(folder(), &why));
  EXPECT_NE(why.find("is no publication"), std::string::npos) << why;
  fs::remove(folder() / dos::kPublicationName);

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
  const auto p = dos::read_publication(folder(), &why);
  ASSERT_TRUE(p) << why;
  EXPECT_EQ(p->pid, child);
  EXPECT_NE(p->stale_reason.find("is no longer running"), std::string::npos) << p->stale_reason;
}

// Folders of instances that were killed go when the next instance starts;
// a live instance's, and anything not named like ours, stay.
TEST_F(PublicationTest, StaleFoldersAreSweptAtStart) {
  const fs::path base = folder().parent_path();
  for (const char* name : {"cwd-dead", "other-dead"}) {
    const pid_t child = fork();
    if (child == 0) {
      Publisher pub;
      Screen s;
      _exit(pub.open(base / name, {}, nullptr) && pub.publish(s, "") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Publisher live;
  ASSERT_TRUE(live.open(base / "cwd-live", {}, nullptr));
  Publisher next;
  std::string why;
  ASSERT_TRUE(next.open(folder(), {}, &why)) << why;
  EXPECT_FALSE(fs::exists(base / "cwd-dead"));
  EXPECT_TRUE(fs::exists(base / "cwd-live" / dos::kPublicationName));
  EXPECT_TRUE(fs::exists(base / "other-dead" / dos::kPublicationName));
  EXPECT_TRUE(fs::exists(folder() / dos::kPublicationName));
}

// A writer in another process publishes pictures of one byte each, as fast
// as it can; every copy the reader takes is one whole picture.
TEST_F(PublicationTest, CopiesAreWholeWhileTheWriterPublishes) {
  constexpr std::size_t kFilled = Screen::kWindowRows * Screen::kCols - 1;  // the window, without scrolling
  Publisher pub;
  std::string why;
  ASSERT_TRUE(pub.open(folder(), {}, &why)) << why;
  const std::uint64_t opened = dos::read_publication(folder(), &why)->sequence;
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
    const auto p = dos::read_publication(folder(), &why);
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
  EXPECT_EQ(all, (std::vector<fs::path>{"/var/tmp/korvane-" + uid + "/" + id, "/run/user/" + uid + "/korvane/" + id,
                                        "/tmp/korvane-" + uid + "/" + id}));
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
