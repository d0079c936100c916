// smb_site.h: a staging site whose drive X: is a folder of an SMB share.
//
// A private smbd (smbd.h) serves the test's folder share/ as "staging" to a
// user with a password; the credentials are in an authentication file of
// mode 0600 (auth). X: is smb://127.0.0.1:PORT/staging/X, the folder
// share/X on this machine, which the tests look at directly; C: is a local
// folder (local/). smbclient, logged on as the same user, is the other client.
#pragma once


#include <string>

#include "e2e/smbd.h"

namespace svc {

inline constexpr const char* kSmbPassword = "s3cret-Pass";

class SmbSite {
 public:
  // Empty when the site is up; else why not (a skip when smbd is missing).
  std::string start(const std::string& tag, const std::string& server_options = "") {
    auto smbd = find_program("smbd");
    auto client = find_program("smbclient");
    if (!smbd || !client) return "skip: smbd or smbclient is not installed (Debian packages samba, smbclient)";
    if (geteuid() != 0) return "skip: smbd serves its clients as their mapped users and must run as root";
    smbd_path_ = *smbd;
    smbclient_ = *client;
    root_ = make_temp_dir(tag);
    if (root_.empty()) return "no temporary folder";
    for (const fs::path& p : {share() / "X", local(), root_ / "smbd"}) fs::create_directories(p);
    // The share's files are written by the server as the user nobody.
    fs::permissions(share(), fs::perms::all);
    fs::permissions(share() / "X", fs::perms::all);
    std::string why;
    if (!server_.start(root_ / "smbd", share(), smbd_path_, server_options, &why)) return why;
    if (!server_.add_user(kSmbPassword, &why)) return why;
    write_file(auth(), std::string("username = nobody\npassword = ") + kSmbPassword + "\n");
    fs::permissions(auth(), fs::perms::owner_read | fs::perms::owner_write);
    return {};
  }

  ~SmbSite() {
    server_.stop();
    if (!root_.empty()) fs::remove_all(root_);
  }

  fs::path root() const { return root_; }
  fs::path share() const { return root_ / "share"; }
  fs::path x() const { return share() / "X"; }
  fs::path local() const { return root_ / "local"; }
  fs::path auth() const { return root_ / "auth"; }
  Smbd& server() { return server_; }
  std::string url() const { return "smb://127.0.0.1:" + std::to_string(server_.port()) + "/staging/X"; }

  // The environment of korvane and korvane-cmd on this site.
  std::map<std::string, std::string> env() const {
    return {{"KORVANE_DRIVE_X", url()}, {"KORVANE_DRIVE_C", local().string()}, {"KORVANE_SMB_AUTH", auth().string()}};
  }

  // One smbclient session on the share, to its end ("X\\NAME" names a file of X:).
  Ran client(const std::string& commands) {
    Spawn s;
    s.argv = client_args(commands);
    s.cwd = root_;
    return run(s, root_, milliseconds(20000));
  }

  std::vector<std::string> client_args(const std::string& commands) const {
    return {smbclient_.string(), "//127.0.0.1/staging", "-p", std::to_string(server_.port()), "-U",
            std::string("nobody%") + kSmbPassword, "-c", commands};
  }

  // korvane-cmd (the static one: it hands over to korvane-cmd-smb) with one line.
  Ran command(const std::string& line) {
    Spawn s;
    s.argv = {(bin_dir() / "korvane-cmd").string(), "/C", line};
    s.cwd = local();
    s.env = env();
    return run(s, root_, milliseconds(30000));
  }

  // Names of hidden temporary files left in a folder of the share.
  std::vector<std::string> leftovers(const fs::path& folder) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.path().filename().string().rfind(".~kv", 0) == 0) out.push_back(e.path().filename());
    return out;
  }

 private:
  Smbd server_;
  fs::path smbd_path_, smbclient_, root_;
};

}  // namespace svc
