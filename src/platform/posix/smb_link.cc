// The SMB side's context, credentials, URLs and the state of each drive.
#include "platform/posix/smb_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/error.h"
#include "platform/remote.h"

namespace dos::host::smb {

namespace {

using Clock = std::chrono::steady_clock;

// A drive found down is asked again after this long.
constexpr auto kRetryAfter = std::chrono::seconds(1);
// How long a call may wait for the server (connecting included), in ms.
constexpr int kServerTimeoutMs = 5000;
// How long the look at a server's port may take when a drive is found down.
constexpr int kReachTimeoutMs = 2000;
constexpr int kDefaultPort = 445;

enum class State { kUnknown, kUp, kDown };

struct Link {
  std::string mapping;  // as the operator gave it
  std::string host;
  int port = kDefaultPort;
  std::string share;
  std::string folder;  // "/A/B" as given, or empty for the share's root
  std::string base;    // smb://host:port/share/folder
  std::string bad_mapping;  // why the mapping cannot be used, or empty
  State state = State::kUnknown;
  std::string reason;  // why it is down
  Clock::time_point retry_at{};
};

std::array<Link, 26>& links() {
  static std::array<Link, 26> l;
  return l;
}

struct Credentials {
  bool loaded = false;
  std::string problem;  // why the file is refused, or empty
  std::string user;
  std::string password;
  std::string domain;
};

Credentials& credentials() {
  static Credentials c;
  return c;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// The authentication file: only its owner may read or write it, as for
// smbclient's own; its password is kept for the logons and shown nowhere.
void load_credentials(Credentials& c) {
  c.loaded = true;
  const char* path = std::getenv("KORVANE_SMB_AUTH");
  if (path == nullptr || *path == '\0') return;  // guest
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    c.problem = std::string("KORVANE_SMB_AUTH ") + path + " cannot be read";
    if (fd >= 0) ::close(fd);
    return;
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    c.problem = std::string("KORVANE_SMB_AUTH ") + path + " is open to others (mode " + mode + "): chmod 600 it";
    ::close(fd);
    return;
  }
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trimmed(std::string_view(line).substr(0, eq));
    const std::string value = trimmed(std::string_view(line).substr(eq + 1));
    if (key == "username") c.user = value;
    else if (key == "password") c.password = value;
    else if (key == "domain") c.domain = value;
  }
  if (c.user.empty()) c.problem = std::string("KORVANE_SMB_AUTH ") + path + " names no username";
}

void copy_into(char* out, int size, const std::string& value) {
  if (size <= 0) return;
  std::snprintf(out, static_cast<std::size_t>(size), "%s", value.c_str());
}

void give_credentials(SMBCCTX*, const char*, const char*, char* workgroup, int workgroup_size, char* user,
                      int user_size, char* password, int password_size) {
  const Credentials& c = credentials();
  if (!c.domain.empty()) copy_into(workgroup, workgroup_size, c.domain);
  copy_into(user, user_size, c.user);
  copy_into(password, password_size, c.password);
}

// libsmbclient's own messages would land on the status screen: they go.
void swallow_log(void*, int, const char*) {}

// A name of a place as a URL carries it: every byte but letters, digits and
// "-._~" percent-encoded, so that no name can be read as a separator, an
// option or an escape.
std::string encoded(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string server_text(const Link& l) { return l.host + ":" + std::to_string(l.port); }

// smb://HOST[:PORT]/SHARE[/FOLDER]; empty when it is one, else why not.
std::string parse(Link& l, std::string_view m) {
  m.remove_prefix(6);  // "smb://"
  const std::size_t slash = m.find('/');
  const std::string_view authority = m.substr(0, slash);
  if (authority.find('@') != std::string_view::npos)
    return "credentials go into the file KORVANE_SMB_AUTH names, never into the mapping";
  if (m.find_first_of("?#") != std::string_view::npos) return "a mapping holds no ? or #";
  std::string_view host = authority;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return "no ] after the address";
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty() && port.front() != ':') return "no port after the address";
    if (!port.empty()) port.remove_prefix(1);
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) return "no server";
  if (!port.empty()) {
    int p = 0;
    for (char c : port) {
      if (c < '0' || c > '9' || p > 65535) return "the port is no number";
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return "the port is out of range";
    l.port = p;
  }
  l.host = std::string(host);
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : m.substr(slash + 1);
  const std::size_t next = rest.find('/');
  l.share = std::string(rest.substr(0, next));
  if (l.share.empty()) return "no share";
  rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
  for (std::size_t at = 0; at < rest.size();) {
    const std::size_t end = std::min(rest.find('/', at + 1), rest.size());
    const std::string_view part = rest.substr(at + 1, end - at - 1);
    at = end;
    if (part.empty() || part == ".") continue;
    if (part == "..") return "a mapping holds no ..";
    l.folder += "/";
    l.folder += part;
  }
  l.base = "smb://" + l.host + ":" + std::to_string(l.port) + "/" + l.share + l.folder;
  return {};
}

void tell(int drive, const std::string& what) {
  tell_drive_news(std::string(1, static_cast<char>('A' + drive)) + ": " + what);
}

// Whether the server's port takes a connection at all; why not in `why`.
bool reachable(const Link& l, std::string* why) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string host = l.host;
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  const int r = ::getaddrinfo(host.c_str(), std::to_string(l.port).c_str(), &hints, &found);
  if (r != 0) {
    *why = gai_strerror(r);
    return false;
  }
  int error = ETIMEDOUT;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) continue;
    error = ::connect(s, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      error = ETIMEDOUT;
      if (::poll(&p, 1, kReachTimeoutMs) == 1) {
        socklen_t len = sizeof error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
      }
    }
    ::close(s);
    if (error == 0) break;
  }
  ::freeaddrinfo(found);
  if (error != 0) *why = std::strerror(error);
  return error == 0;
}

// Why a drive that cannot be had is down: the first of server, logon, share
// and folder that fails.
std::string diagnose(const Link& l, int first_errno) {
  std::string why;
  if (!reachable(l, &why)) return "SMB server " + server_text(l) + " not reachable (" + why + ")";
  SMBCCTX* c = context();
  struct stat st {};
  const std::string share = "smb://" + l.host + ":" + std::to_string(l.port) + "/" + l.share;
  errno = 0;
  if (c == nullptr || smbc_getFunctionStat(c)(c, share.c_str(), &st) != 0) {
    const int e = errno;
    if (e == EACCES || e == EPERM) {
      const std::string& user = credentials().user;
      return "logon to SMB server " + server_text(l) + " refused" + (user.empty() ? " (guest)" : " for " + user);
    }
    return "no share " + l.share + " on SMB server " + server_text(l) + " (" + std::strerror(e) + ")";
  }
  if (first_errno == ENOTDIR) return l.folder + " is no folder on " + share;
  return "no folder " + (l.folder.empty() ? std::string("/") : l.folder) + " on " + share;
}

void mark_down(int drive, Link& l, const std::string& reason) {
  const bool news = l.state != State::kDown || l.reason != reason;
  l.state = State::kDown;
  l.reason = reason;
  l.retry_at = Clock::now() + kRetryAfter;
  if (news) tell(drive, reason);
}

void mark_up(int drive, Link& l) {
  if (l.state == State::kDown) tell(drive, l.base + " ready again");
  l.state = State::kUp;
  l.reason.clear();
}

// Looks at the drive's folder now; the state follows what it finds.
bool look(int drive, Link& l) {
  if (!l.bad_mapping.empty()) {
    // The mapping itself is not repeated: it may hold a password.
    mark_down(drive, l, "SMB mapping refused: " + l.bad_mapping);
    return false;
  }
  SMBCCTX* c = context();
  const Credentials& cred = credentials();
  if (!cred.problem.empty()) {
    mark_down(drive, l, cred.problem);
    return false;
  }
  if (c == nullptr) {
    mark_down(drive, l, "no SMB client could be made");
    return false;
  }
  struct stat st {};
  errno = 0;
  if (smbc_getFunctionStat(c)(c, l.base.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    mark_up(drive, l);
    return true;
  }
  const int e = S_ISDIR(st.st_mode) || errno != 0 ? errno : ENOTDIR;
  mark_down(drive, l, diagnose(l, e));
  return false;
}

}  // namespace

SMBCCTX* context() {
  static SMBCCTX* ctx = nullptr;
  static bool tried = false;
  if (tried) return ctx;
  tried = true;
  Credentials& cred = credentials();
  if (!cred.loaded) load_credentials(cred);
  SMBCCTX* c = smbc_new_context();
  if (c == nullptr) return nullptr;
  smbc_setDebug(c, 0);
  smbc_setLogCallback(c, nullptr, swallow_log);
  smbc_setFunctionAuthDataWithContext(c, give_credentials);
  smbc_setTimeout(c, kServerTimeoutMs);
  if (!cred.user.empty()) {
    // A named user logs on as that user or not at all.
    smbc_setOptionNoAutoAnonymousLogin(c, 1);
    smbc_setOptionUseKerberos(c, 0);
    smbc_setOptionFallbackAfterKerberos(c, 1);
  }
  if (smbc_init_context(c) == nullptr) {
    smbc_free_context(c, 0);
    return nullptr;
  }
  ctx = c;
  return ctx;
}

void map_drive(int drive, const std::string& mapping) {
  Link& l = links()[static_cast<std::size_t>(drive)];
  l = Link{};
  if (mapping.empty()) return;
  l.mapping = mapping;
  l.bad_mapping = parse(l, mapping);
}

bool mapped(int drive) {
  return drive >= 0 && drive < 26 && !links()[static_cast<std::size_t>(drive)].mapping.empty();
}

std::string url_of(const Place& p) {
  const Link& l = links()[static_cast<std::size_t>(p.drive)];
  std::string url = l.base;
  std::string_view rel = p.rel;
  while (!rel.empty()) {
    const std::size_t slash = rel.find('/');
    url += '/';
    url += encoded(rel.substr(0, slash));
    rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
  }
  return url;
}

std::string share_of(int drive) {
  const Link& l = links()[static_cast<std::size_t>(drive)];
  return l.host + ":" + std::to_string(l.port) + "/" + l.share;
}

bool check_up(int drive) {
  if (!mapped(drive)) return false;
  Link& l = links()[static_cast<std::size_t>(drive)];
  if (l.state == State::kUp) return true;
  if (l.state == State::kDown && Clock::now() < l.retry_at) return false;
  return look(drive, l);
}

void need_up(int drive) {
  if (!check_up(drive)) raise(err::kDiskNotReady);
}

void share_mode(smbc_share_mode mode) {
  if (SMBCCTX* c = context()) smbc_setOptionOpenShareMode(c, mode);
}

bool connection_lost(int errnum) {
  switch (errnum) {
    case ECONNREFUSED: case ECONNRESET: case ECONNABORTED: case ETIMEDOUT: case EHOSTUNREACH:
    case EHOSTDOWN: case ENETUNREACH: case ENETDOWN: case ENETRESET: case EPIPE: case ENOTCONN:
      return true;
    default:
      return false;
  }
}

int failure_number(int drive, posix::HostOp op, int errnum) noexcept {
  if (!connection_lost(errnum)) return posix::dos_error(op, errnum);
  try {
    Link& l = links()[static_cast<std::size_t>(drive)];
    // The drive is looked at now, so that the news says what went away.
    look(drive, l);
  } catch (...) {
    // The look is for the news only; the number is 71 either way.
  }
  return err::kDiskNotReady;
}

void raise_failure(int drive, posix::HostOp op, int errnum) { raise(failure_number(drive, op, errnum)); }

Status status_from(const struct stat& st) {
  Status s;
  s.kind = S_ISREG(st.st_mode) ? Kind::kFile : S_ISDIR(st.st_mode) ? Kind::kFolder : Kind::kOther;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime = Stamp{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
  s.ctime = Stamp{static_cast<std::int64_t>(st.st_ctim.tv_sec), static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
  s.read_only = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  s.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return s;
}

}  // namespace dos::host::smb
