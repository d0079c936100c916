// The run record beside a batch: what it keeps, for which request, and that
// nothing under its name is ever written through or taken for a record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/host_fs.h"
#include "platform/run_record.h"
#include "support/dos_test.h"

namespace {

namespace fs = std::filesystem;
using dos::RunRecord;
using dos::RunState;
using korvane_test::error_of;
using korvane_test::read_bytes;
using korvane_test::write_bytes;

class RunRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(drive_.root() / "REQ");
    write_bytes(request_file(), "COPY D:\\A C:\\A\r\n");
    write_bytes(drive_.root() / "REQ" / "LAN00001.BAT", "@echo off\r\n");
  }
  fs::path request_file() const { return drive_.root() / "REQ" / "LAN00001.REQ"; }
  fs::path record_file() const { return drive_.root() / "REQ" / "LAN00001.BAT.run"; }
  static dos::host::Place batch() { return {2, "REQ/LAN00001.BAT"}; }
  static dos::host::Status request() { return dos::host::status_of({2, "REQ/LAN00001.REQ"}); }

  korvane_test::DosDrive drive_;
};

TEST_F(RunRecordTest, KeepsWhereTheRunOfItsRequestStands) {
  {
    RunRecord r = RunRecord::for_request(batch(), request());
    EXPECT_EQ(r.progress().state, RunState::kFresh);
    EXPECT_EQ(RunRecord::existing(batch())->progress().state, RunState::kFresh);
    r.begin(0, 0);
    EXPECT_EQ(RunRecord::existing(batch())->progress().state, RunState::kRunning);
  }
  // The interpreter's side writes through a record of its own.
  RunRecord run = *RunRecord::existing(batch());
  run.advance(11, 0x1234);
  RunRecord again = RunRecord::for_request(batch(), request());
  EXPECT_EQ(again.progress().state, RunState::kRunning);
  EXPECT_EQ(again.progress().resume_at, 11u);
  EXPECT_EQ(again.progress().digest, 0x1234u);
  run.complete();
  again.reread();
  EXPECT_EQ(again.progress().state, RunState::kComplete);
  EXPECT_EQ(again.progress().resume_at, 11u);
  EXPECT_EQ(fs::file_size(record_file()), read_bytes(record_file()).find('\n') + 1) << "one line";

  RunRecord::remove(batch());
  EXPECT_FALSE(fs::exists(record_file()));
  EXPECT_FALSE(RunRecord::existing(batch()).has_value());
  RunRecord::remove(batch());  // gone already: nothing to do
}

// A request written anew under the same name is another request: its record
// starts afresh.
TEST_F(RunRecordTest, ARequestWrittenAnewStartsAfresh) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"written aside and renamed in",
       [](const fs::path& p) {
         write_bytes(p.string() + ".new", read_bytes(p));
         fs::rename(p.string() + ".new", p);
       }},
      {"a line appended", [](const fs::path& p) { write_bytes(p, read_bytes(p) + "COPY D:\\B C:\\B\r\n"); }},
      {"written again in place, same size",
       [](const fs::path& p) {
         const auto before = fs::last_write_time(p);
         write_bytes(p, "COPY D:\\Z C:\\Z\r\n");
         fs::last_write_time(p, before + std::chrono::seconds(1));
       }},
  };
  for (const auto& c : cases) {
    RunRecord::for_request(batch(), request()).advance(11, 7);
    c.change(request_file());
    const RunRecord r = RunRecord::for_request(batch(), request());
    EXPECT_EQ(r.progress().state, RunState::kFresh) << c.name;
    EXPECT_EQ(r.progress().resume_at, 0u) << c.name;
  }
}

// Anything under the record's name that is no whole record of ours (torn by
// a power cut, written by someone else) is none; a link or a folder there is
// never written through.
TEST_F(RunRecordTest, WhatIsNoRecordIsNoneAndNothingIsWrittenThroughItsName) {
  RunRecord::for_request(batch(), request()).advance(11, 7);
  const std::string whole = read_bytes(record_file());
  std::string flipped = whole;
  flipped[whole.size() / 2] ^= 1;
  // A record with more after it is cut back to the one record made fresh.
  for (const std::string& bytes : {whole.substr(0, whole.size() - 5), flipped, std::string("KVRUN 1 R\n"), std::string(),
                                   whole + std::string(4096, 'x')}) {
    write_bytes(record_file(), bytes);
    EXPECT_FALSE(RunRecord::existing(batch()).has_value()) << bytes;
    EXPECT_EQ(RunRecord::for_request(batch(), request()).progress().state, RunState::kFresh) << bytes;
    EXPECT_EQ(fs::file_size(record_file()), whole.size()) << bytes;
  }

  // A link, a second name of another file, a FIFO: none is a record, and
  // korvane makes a record of its own in its place.
  const fs::path target = drive_.temp() / "elsewhere";
  const struct {
    const char* name;
    std::function<void()> plant;
  } planted[] = {
      {"a symbolic link", [&] { fs::create_symlink(target, record_file()); }},
      {"a hard link", [&] { fs::create_hard_link(target, record_file()); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(record_file().c_str(), 0600), 0); }},
  };
  for (const auto& p : planted) {
    write_bytes(target, "untouched");
    fs::remove(record_file());
    p.plant();
    EXPECT_FALSE(RunRecord::existing(batch()).has_value()) << p.name;
    EXPECT_EQ(RunRecord::for_request(batch(), request()).progress().state, RunState::kFresh) << p.name;
    EXPECT_EQ(read_bytes(target), "untouched") << p.name;
    EXPECT_TRUE(RunRecord::existing(batch()).has_value()) << p.name;
  }
  fs::remove(record_file());
  fs::create_directory(record_file());
  EXPECT_FALSE(RunRecord::existing(batch()).has_value());
  EXPECT_NE(error_of([&] { RunRecord::for_request(batch(), request()); }), 0);
}

}  // namespace
