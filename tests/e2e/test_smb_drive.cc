// A drive on an SMB share, reached by korvane-cmd through libsmbclient: the
// commands of a batch make, replace, join, list, rename and delete files and
// take redirected output in the share's folder as on a host folder, leaving
// no temporary name; a drive
// that cannot be had (no server, a wrong password, a missing share or
// folder, an authentication file open to others, a password in the mapping)
// is not ready, and says why once, without the password.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "e2e/smb_site.h"

namespace {

namespace fs = std::filesystem;
using svc::SmbSite;

class SmbDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = site_.start("smbdrive");
    if (why.rfind("skip: ", 0) == 0) GTEST_SKIP() << why.substr(6);
    ASSERT_TRUE(why.empty()) << why;
  }
  SmbSite site_;
};

TEST_F(SmbDrive, CommandsWorkOnTheShare) {
  svc::write_file(site_.local() / "A.TXT", "alpha\r\n");
  svc::write_file(site_.local() / "B.TXT", "beta\r\n");
  svc::write_file(site_.local() / "T.BAT", svc::dos_lines({
      "@echo off",
      "COPY C:\\A.TXT X:\\NEW.TXT",      // a new file
      "COPY C:\\A.TXT X:\\OLD.TXT",
      "COPY C:\\B.TXT X:\\OLD.TXT",      // replaced
      "MD X:\\SUB",
      "COPY X:\\OLD.TXT+C:\\A.TXT X:\\SUB\\JOIN.TXT",  // joined from the share and the host
      "REN X:\\NEW.TXT RENAMED.TXT",
      "DEL X:\\OLD.TXT",
      "ECHO said > X:\\SAID.TXT",     // output redirected onto the share
      "ECHO more >> X:\\SAID.TXT",
      "TYPE X:\\SUB\\JOIN.TXT",
      "DIR X:\\SUB",
  }));
  svc::Ran r = site_.command("C:\\T.BAT");
  ASSERT_TRUE(svc::exited_zero(r.status)) << r.output;
  EXPECT_EQ(svc::read_file(site_.x() / "RENAMED.TXT"), "alpha\r\n");
  EXPECT_FALSE(fs::exists(site_.x() / "NEW.TXT"));
  EXPECT_FALSE(fs::exists(site_.x() / "OLD.TXT"));
  // A join copies text, and ends it with a Ctrl-Z, as DOS does.
  EXPECT_EQ(svc::read_file(site_.x() / "SUB" / "JOIN.TXT"), "beta\r\nalpha\r\n\x1A");
  EXPECT_EQ(svc::read_file(site_.x() / "SAID.TXT"), "said \r\nmore \r\n");  // the blank before > is ECHO's, as on DOS
  EXPECT_NE(r.output.find("beta\r\nalpha"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("JOIN     TXT"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("not ready"), std::string::npos) << r.output;
  EXPECT_TRUE(site_.leftovers(site_.x()).empty());
  EXPECT_TRUE(site_.leftovers(site_.x() / "SUB").empty());
}

// A file at `p` with these access and write times (seconds since 1970).
void set_times(const fs::path& p, time_t accessed, time_t written) {
  const timespec times[2] = {{accessed, 0}, {written, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// A copy onto the share writes a temporary name, closes it, gives it the
// source's time and renames it into place. A writer beside it in its folder
// sweeps the temporary names writers killed outright left: one of them (made
// long ago, its times of long ago) goes; the one of a writer between its time
// and its rename (made just now, written an hour ago as its source was, read
// now) stays, though the server reports the source's time as its change time.
TEST_F(SmbDrive, AWritersTemporaryNameIsNoLeftoverBetweenItsTimeAndItsRename) {
  const fs::path out = site_.x() / "OUT";
  fs::create_directories(out);
  fs::permissions(out, fs::perms::all);
  const auto temp_file = [&](const std::string& name) {
    svc::write_file(out / name, "part");
    fs::permissions(out / name, fs::perms::all);
  };
  const time_t hour_ago = time(nullptr) - 3600;
  const std::string leftover = ".~kv00000000000000a1.tmp", renaming = ".~kv00000000000000a2.tmp";
  temp_file(leftover);
  set_times(out / leftover, hour_ago, hour_ago);
  // Older than the sweep's margin of 10 seconds, by the server's clock (this
  // machine's): its making is the one time no client can set.
  std::this_thread::sleep_for(std::chrono::milliseconds(11500));
  temp_file(renaming);
  set_times(out / renaming, time(nullptr), hour_ago);

  svc::write_file(site_.local() / "A.TXT", "alpha\r\n");
  const svc::Ran r = site_.command("COPY C:\\A.TXT X:\\OUT\\NEW.TXT");
  ASSERT_TRUE(svc::exited_zero(r.status)) << r.output;
  EXPECT_EQ(svc::read_file(out / "NEW.TXT"), "alpha\r\n");
  EXPECT_FALSE(fs::exists(out / leftover)) << "a leftover was not swept";
  EXPECT_TRUE(fs::exists(out / renaming)) << "a live writer's file was swept as a leftover";
}

// How a drive is spoiled, and what the one line about it says.
struct Spoiled {
  const char* name;
  const char* said;
  void (*spoil)(SmbSite& site, std::map<std::string, std::string>& env);
};
void PrintTo(const Spoiled& c, std::ostream* os) { *os << c.name; }

const Spoiled kSpoiled[] = {
    {"NoServer", "not reachable",
     [](SmbSite&, std::map<std::string, std::string>& env) {
       env["KORVANE_DRIVE_X"] = "smb://127.0.0.1:" + std::to_string(svc::free_port()) + "/staging/X";
     }},
    {"WrongPassword", "refused for nobody",
     [](SmbSite& site, std::map<std::string, std::string>&) {
       svc::write_file(site.auth(), "username = nobody\npassword = not-the-one\n");
     }},
    {"MissingShare", "no share nothere",
     [](SmbSite& site, std::map<std::string, std::string>& env) {
       env["KORVANE_DRIVE_X"] = "smb://127.0.0.1:" + std::to_string(site.server().port()) + "/nothere";
     }},
    {"MissingFolder", "no folder /Y",
     [](SmbSite& site, std::map<std::string, std::string>& env) {
       env["KORVANE_DRIVE_X"] = "smb://127.0.0.1:" + std::to_string(site.server().port()) + "/staging/Y";
     }},
    {"AuthFileOpenToOthers", "open to others (mode 0644)",
     [](SmbSite& site, std::map<std::string, std::string>&) {
       fs::permissions(site.auth(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
     }},
    {"PasswordInMapping", "credentials go into the file KORVANE_SMB_AUTH names",
     [](SmbSite& site, std::map<std::string, std::string>& env) {
       env["KORVANE_DRIVE_X"] = std::string("smb://nobody:") + svc::kSmbPassword + "@127.0.0.1:" +
                                std::to_string(site.server().port()) + "/staging/X";
     }},
};

class SmbDriveSpoiled : public SmbDrive, public ::testing::WithParamInterface<Spoiled> {};

TEST_P(SmbDriveSpoiled, IsNotReadyAndSaysWhyOnce) {
  svc::write_file(site_.x() / "HERE.TXT", "staged text\r\n");
  std::map<std::string, std::string> env = site_.env();
  GetParam().spoil(site_, env);
  svc::Spawn s;
  s.cwd = site_.local();
  s.env = env;
  // Two commands against the drive: the reason is told once all the same.
  svc::write_file(site_.local() / "T.BAT", svc::dos_lines({"@echo off", "TYPE X:\\HERE.TXT", "DIR X:\\"}));
  s.argv = {(svc::bin_dir() / "korvane-cmd").string(), "/C", "C:\\T.BAT"};
  svc::Ran r = svc::run(s, site_.root(), std::chrono::milliseconds(30000));
  EXPECT_EQ(r.output.find("staged text"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("not ready"), std::string::npos) << r.output;
  std::size_t told = 0;
  for (std::size_t at = 0; (at = r.output.find(GetParam().said, at)) != std::string::npos; ++at) ++told;
  EXPECT_EQ(told, 1u) << r.output;
  EXPECT_NE(r.output.find("drive X: "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(svc::kSmbPassword), std::string::npos) << "the password was shown:\n" << r.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, SmbDriveSpoiled, ::testing::ValuesIn(kSpoiled),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
