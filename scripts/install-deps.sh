#!/usr/bin/env bash
# Installs what the build and the tests need, when it is missing.
# As root it uses apt-get; otherwise it names the missing packages and fails.
#   scripts/install-deps.sh          what the tests need (make test)
#   scripts/install-deps.sh build    what a release build needs (make, make demo)
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_file() { [ -e "$1" ]; }

# Each line: a command or an absolute file that shows the need met, and the
# Debian package that meets it.
build_needs() {
  cat <<'LIST'
cmake cmake
g++ g++
pkg-config pkg-config
/usr/include/samba-4.0/libsmbclient.h libsmbclient-dev
LIST
}
test_needs() {
  cat <<'LIST'
/usr/include/gtest/gtest.h libgtest-dev
tmux tmux
inotifywait inotify-tools
/usr/sbin/smbd samba
pdbedit samba-common-bin
smbclient smbclient
systemd-analyze systemd
man man-db
strace strace
/usr/sbin/logrotate logrotate
LIST
}

check() {
  while read -r probe pkg; do
    [ -n "$probe" ] || continue
    case "$probe" in
      /*) have_file "$probe" || need+=("$pkg") ;;
      *) have_cmd "$probe" || need+=("$pkg") ;;
    esac
  done
}

check < <(build_needs)
[ "${1:-}" = build ] || check < <(test_needs)

[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "korvane: missing packages, install them first: sudo apt-get install ${need[*]}" >&2
  exit 1
fi
echo "korvane: installing ${need[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >/dev/null
apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
