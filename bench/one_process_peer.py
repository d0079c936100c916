#!/usr/bin/env python3
"""The one-process peer of bench_peer.sh: korvane's job done in one process.

It watches a request folder with inotify and carries out each request
LAN?????.REQ oldest first: reads it, and for each line COPY <source> <dest>
copies the source into an unnamed file (O_TMPFILE) in the destination's
folder, flushes its data (fdatasync), links it in under its name, flushes the
file again (its inode, with the link the name gave it) and flushes the folder,
then unlinks the request. These are the flushes korvane-cmd makes, so both
sides leave the same things on stable storage when a request is gone.

A benchmark tool, not a product: no share tests, no confinement, no batch, no
case-blind names (the names of the requests are exact host names); a line it
cannot carry out ends it with a message.

    one_process_peer.py REQUEST_FOLDER COUNT LETTER=FOLDER...

The request folder's drive is the letter given for the folder that holds it
(C= the site); a destination's drive letter is replaced by it, as korvane's
translation does. Ends once COUNT requests have been carried out.
"""
import collections
import ctypes
import os
import struct
import sys

IN_CLOSE_WRITE = 0x00000008
IN_MOVED_TO = 0x00000080
EVENT = struct.Struct("iIII")


def host_path(dos, drives, request_drive):
    """The host path of a DOS path; `request_drive` stands for its drive when set."""
    letter = request_drive if request_drive else dos[0].upper()
    rest = dos[2:].replace("\\", "/").lstrip("/")
    return os.path.join(drives[letter], rest)


class Peer:
    def __init__(self, folder, drives):
        self.folder = folder
        self.drives = drives
        self.request_drive = next(l for l, f in drives.items() if folder.startswith(f.rstrip("/") + "/"))
        self.folders = {}  # held folder descriptors by host path

    def folder_fd(self, path):
        fd = self.folders.get(path)
        if fd is None:
            fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
            self.folders[path] = fd
        return fd

    def durable_copy(self, source, dest):
        folder, name = os.path.split(dest)
        dfd = self.folder_fd(folder)
        sfd = os.open(source, os.O_RDONLY | os.O_CLOEXEC)
        tfd = os.open(".", os.O_TMPFILE | os.O_RDWR | os.O_CLOEXEC, 0o666, dir_fd=dfd)
        try:
            left = os.fstat(sfd).st_size
            while left > 0:
                n = os.copy_file_range(sfd, tfd, left)
                if n <= 0:
                    raise OSError("short copy of " + source)
                left -= n
            os.fdatasync(tfd)
            os.link("/proc/self/fd/%d" % tfd, name, dst_dir_fd=dfd, follow_symlinks=True)
            os.fsync(tfd)
        finally:
            os.close(tfd)
            os.close(sfd)
        os.fsync(dfd)

    def carry_out(self, name):
        path = os.path.join(self.folder, name)
        try:
            with open(path, "rb") as f:
                text = f.read().decode("latin-1")
        except FileNotFoundError:
            return False
        for line in text.split("\r\n"):
            if not line:
                continue
            word, source, dest = line.split(" ", 2)
            if word.upper() != "COPY":
                raise SystemExit("one_process_peer: no COPY line in " + name)
            self.durable_copy(host_path(source, self.drives, None), host_path(dest, self.drives, self.request_drive))
        os.unlink(path)
        return True


def is_request(name):
    return len(name) == 12 and name.upper().startswith("LAN") and name.upper().endswith(".REQ")


def main():
    folder = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2])
    drives = {}
    for arg in sys.argv[3:]:
        letter, path = arg.split("=", 1)
        drives[letter.upper()] = os.path.abspath(path)
    peer = Peer(folder, drives)
    libc = ctypes.CDLL(None, use_errno=True)
    ino = libc.inotify_init1(os.O_CLOEXEC)
    if ino < 0 or libc.inotify_add_watch(ino, folder.encode(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0:
        raise SystemExit("one_process_peer: no watch on " + folder)
    queue = collections.deque(n for n in sorted(os.listdir(folder)) if is_request(n))
    done = 0
    while done < count:
        while queue and done < count:
            if peer.carry_out(queue.popleft()):
                done += 1
        if done >= count:
            break
        buf = os.read(ino, 65536)
        at = 0
        while at < len(buf):
            _, _, _, size = EVENT.unpack_from(buf, at)
            name = buf[at + EVENT.size:at + EVENT.size + size].split(b"\0", 1)[0].decode("latin-1")
            at += EVENT.size + size
            if is_request(name):
                queue.append(name)


if __name__ == "__main__":
    main()
