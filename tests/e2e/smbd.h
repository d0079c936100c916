// smbd.h: a private smbd for the tests, on a free loopback port, with its
// configuration, state and log in the test's folder and one share,
// "staging". It runs in a process group of its own, which is what is
// stopped. The share takes guests; add_user() gives the passdb a user with a
// password (the unix account nobody) for the tests of logons.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "e2e/service_proc.h"

namespace svc {

// A loopback port that nobody listens on right now.
inline int free_port() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(s);
  return port;
}

inline bool accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

class Smbd {
 public:
  bool start(const fs::path& dir, const fs::path& share, const fs::path& smbd,
             const std::string& options, std::string* why) {
    dir_ = dir;
    share_ = share;
    smbd_ = smbd;
    options_ = options;
    for (const char* d : {"private", "lock", "state", "cache", "pid", "ncalrpc"}) {
      fs::create_directories(dir / d);
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = free_port();
      if (run(why)) return true;
    }
    return false;
  }

  // Stops the server and starts it again on the same port, with the same
  // configuration and passdb.
  bool restart(std::string* why) {
    stop();
    return svc::wait_until([&] { return run(why); }, milliseconds(20000));
  }

  // A user of the passdb with this password, for the unix account nobody.
  bool add_user(const std::string& password, std::string* why) {
    auto pdbedit = svc::find_program("pdbedit");
    if (!pdbedit) {
      *why = "pdbedit is missing";
      return false;
    }
    svc::write_file(dir_ / "password.in", password + "\n" + password + "\n");
    const int in = ::open((dir_ / "password.in").c_str(), O_RDONLY | O_CLOEXEC);
    svc::Spawn s;
    s.argv = {pdbedit->string(), "--configfile=" + (dir_ / "smb.conf").string(), "-a", "-u", "nobody", "-t"};
    s.stdin_fd = in;
    svc::Ran r = svc::run(s, dir_, milliseconds(20000));
    ::close(in);
    if (!svc::exited_zero(r.status)) *why = "pdbedit failed:\n" + r.output;
    return svc::exited_zero(r.status);
  }

  void stop() {
    svc::stop_group(pid_);
    pid_ = -1;
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  ~Smbd() { stop(); }

 private:
  bool run(std::string* why) {
    write_config();
    svc::Spawn s;
    s.argv = {smbd_.string(), "--foreground", "--no-process-group", "--debug-stdout", "-d1",
              "--configfile=" + (dir_ / "smb.conf").string()};
    s.stdout_path = dir_ / "smbd.out";
    s.own_group = true;
    pid_ = svc::spawn(s);
    bool up = svc::wait_until([&] { return accepts(port_) || !svc::running(pid_); },
                              milliseconds(10000));
    if (up && svc::running(pid_)) return true;
    stop();  // the port was taken meanwhile, or smbd gave up
    *why = "smbd did not start:\n" + svc::read_file(dir_ / "smbd.out");
    return false;
  }

  void write_config() {
    const std::string d = dir_.string();
    svc::write_file(dir_ / "smb.conf",
                    "[global]\n"
                    "  server role = standalone server\n"
                    "  smb ports = " + std::to_string(port_) + "\n"
                    "  interfaces = 127.0.0.1\n"
                    "  bind interfaces only = yes\n"
                    "  disable netbios = yes\n"
                    "  private dir = " + d + "/private\n"
                    "  lock directory = " + d + "/lock\n"
                    "  state directory = " + d + "/state\n"
                    "  cache directory = " + d + "/cache\n"
                    "  pid directory = " + d + "/pid\n"
                    "  ncalrpc dir = " + d + "/ncalrpc\n"
                    "  log file = " + d + "/log.%m\n"
                    "  passdb backend = tdbsam:" + d + "/private/passdb.tdb\n"
                    "  map to guest = Bad User\n"
                    "  guest account = nobody\n"
                    "  load printers = no\n"
                    "  printing = bsd\n"
                    "  printcap name = /dev/null\n"
                    "  disable spoolss = yes\n" +
                    options_ +
                    "[staging]\n"
                    "  path = " + share_.string() + "\n"
                    "  guest ok = yes\n"
                    "  read only = no\n");
  }

  fs::path dir_, share_, smbd_;
  std::string options_;  // further [global] lines
  int port_ = -1;
  pid_t pid_ = -1;
};

}  // namespace svc
