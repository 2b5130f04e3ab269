#!/usr/bin/python3
"""A FUSE passthrough over a directory that misbehaves as some real storage
does, names taken as they are (the passthrough of folding_fs.py without its
folding). Faults, any of them together:

  close      a file handle that was written loses its data when it is
             flushed: flush (and so close(2)), fsync and release fail with
             ENOSPC and the backing file keeps half of what was written, as
             NFS reports a write-back error only at close. The error stays
             with the handle.
  fsync      fsync of a file or a directory fails with EIO; the data stays.
  smbrename  renames and unlinks as through libsmbclient: an entry that is
             open (any handle) can be neither renamed nor unlinked (EBUSY);
             a rename over an existing target unlinks the target first and
             then renames, so a rename that fails then has lost the target.
             No hard links (EPERM) and no extended attributes (ENOTSUP).
  placefail  a copy's temporary file (.~synmir-*.tmp) moved into another
             name for the first time fails with EIO, that name's file
             deleted first, as libsmbclient may leave it; the next move into
             the name goes through.

Names made meanwhile: while the file .meanwhile is in BACKING_DIR (hidden
from the mount), the first creation of a copy's temporary file first makes
the files it names, as another program would between a walk's look and the
copy's placement (a line each: a path below the mount, and the file whose
data and times it takes); then the file goes.

No file system here makes unnamed files (O_TMPFILE) or keeps flock locks:
the kernel answers those itself.

Usage: faulty_fs.py [--fault NAME]... [--log FILE] BACKING_DIR MOUNTPOINT
(runs in the foreground until unmounted with fusermount -u). The faults in
force are those of the file .faults in BACKING_DIR, one word each, while it
is there (hidden from the mount), else those given. With --log, one line per
flush, fsync, release, rename, unlink and link: "op path result".
"""
import argparse
import errno
import os
import shutil

from folding_fs import FoldingFs, fuse

FAULTS = ("close", "fsync", "smbrename", "placefail")
CONTROL = ".faults"
MEANWHILE = ".meanwhile"


def is_temp_name(name):
    return name.startswith(".~synmir-") and name.endswith(".tmp")


class FaultyFs(FoldingFs):
    def __init__(self, backing, faults, log):
        super().__init__(backing)
        self.given = set(faults)
        self.log = open(log, "a", buffering=1) if log else None
        self.control = os.path.join(self.backing, CONTROL)
        self.control_seen = None
        self.control_faults = None
        self.handles = {}  # fh: (st_dev, st_ino) of the backing file
        self.written = {}  # fh: bytes written through it, while not yet lost
        self.lost = set()  # fh whose data was lost
        self.place_failed = set()  # names that a copy's move failed into once

    def real(self, path):
        return self.backing + path if path != "/" else self.backing

    def faults(self):
        try:
            st = os.stat(self.control)
        except OSError:
            return self.given
        if st.st_mtime_ns != self.control_seen:
            self.control_seen = st.st_mtime_ns
            with open(self.control) as control:
                self.control_faults = set(control.read().split()) & set(FAULTS)
        return self.control_faults

    def note(self, op, path, result="0"):
        if self.log:
            self.log.write("%s %s %s\n" % (op, path, result))

    def fail(self, op, path, code):
        self.note(op, path, errno.errorcode[code])
        raise fuse.FuseOSError(code)

    # ---- The control file is no entry of the mount.

    def getattr(self, path, fh=None):
        if path in ("/" + CONTROL, "/" + MEANWHILE):
            raise fuse.FuseOSError(errno.ENOENT)
        return super().getattr(path, fh)

    def readdir(self, path, fh):
        names = super().readdir(path, fh)
        return [name for name in names if not (path == "/" and name in (CONTROL, MEANWHILE))]

    def make_meanwhile(self):
        control = os.path.join(self.backing, MEANWHILE)
        try:
            with open(control) as listed:
                lines = [line.split(" ", 1) for line in listed.read().splitlines()]
        except OSError:
            return
        os.unlink(control)
        for path, like in lines:
            shutil.copy2(like, os.path.join(self.backing, path))

    # ---- Handles, and which entries they hold open.

    def track(self, fh):
        st = os.fstat(fh)
        self.handles[fh] = (st.st_dev, st.st_ino)
        return fh

    def is_open(self, real):
        try:
            st = os.lstat(real)
        except OSError:
            return False
        return (st.st_dev, st.st_ino) in self.handles.values()

    def open(self, path, flags):
        return self.track(super().open(path, flags))

    def create(self, path, mode, fi=None):
        if is_temp_name(os.path.basename(path)):
            self.make_meanwhile()
        return self.track(super().create(path, mode, fi))

    def write(self, path, data, offset, fh):
        if fh in self.lost:
            raise fuse.FuseOSError(errno.ENOSPC)
        written = super().write(path, data, offset, fh)
        self.written[fh] = self.written.get(fh, 0) + written
        return written

    # What a write-back failure leaves: half the bytes, an error that stays.
    def write_back(self, op, path, fh):
        if "close" in self.faults() and fh in self.written:
            size = os.fstat(fh).st_size
            os.ftruncate(fh, max(0, size - (self.written.pop(fh) + 1) // 2))
            self.lost.add(fh)
        if fh in self.lost:
            self.fail(op, path, errno.ENOSPC)

    def flush(self, path, fh):
        self.write_back("flush", path, fh)
        self.note("flush", path)
        return 0

    def fsync(self, path, datasync, fh):
        self.write_back("fsync", path, fh)
        if "fsync" in self.faults():
            self.fail("fsync", path, errno.EIO)
        self.note("fsync", path)
        return super().fsync(path, datasync, fh)

    def fsyncdir(self, path, datasync, fh):
        if "fsync" in self.faults():
            self.fail("fsyncdir", path, errno.EIO)
        self.note("fsyncdir", path)
        return 0

    def release(self, path, fh):
        failed = fh in self.lost or ("close" in self.faults() and fh in self.written)
        self.handles.pop(fh, None)
        self.written.pop(fh, None)
        self.lost.discard(fh)
        super().release(path, fh)
        if failed:
            self.fail("release", path, errno.ENOSPC)  # the kernel drops it
        self.note("release", path)
        return 0

    # ---- Names, as the SMB client changes them.

    def unlink(self, path):
        if "smbrename" in self.faults() and self.is_open(self.real(path)):
            self.fail("unlink", path, errno.EBUSY)
        self.note("unlink", path)
        return super().unlink(path)

    def rename(self, old, new):
        source, target = self.real(old), self.real(new)
        # A copy's first move into a name of the user's fails, the name's
        # file deleted first as libsmbclient deletes it; the next move into
        # that name (the old version put back) goes through.
        if ("placefail" in self.faults() and is_temp_name(os.path.basename(old))
                and not is_temp_name(os.path.basename(new)) and new not in self.place_failed):
            self.place_failed.add(new)
            if os.path.lexists(target):
                self.call(os.unlink, target)
                self.note("unlink", new)
            self.fail("rename", old + " " + new, errno.EIO)
        if "smbrename" in self.faults() and not (os.path.lexists(target) and os.path.samefile(source, target)):
            if self.is_open(target):
                self.fail("rename", old + " " + new, errno.EBUSY)
            if os.path.lexists(target):
                # The target goes first, whatever becomes of the rename.
                removal = os.rmdir if os.path.isdir(target) and not os.path.islink(target) else os.unlink
                self.call(removal, target)
                self.note("unlink", new)
            if self.is_open(source):
                self.fail("rename", old + " " + new, errno.EBUSY)
        self.note("rename", old + " " + new)
        return self.call(os.rename, source, target)

    def link(self, target, source):
        if "smbrename" in self.faults():
            self.fail("link", source + " " + target, errno.EPERM)
        self.note("link", source + " " + target)
        return super().link(target, source)

    # Setting, reading and removing one fail with ENOTSUP everywhere (the
    # fusepy defaults); the SMB client cannot even list them.
    def listxattr(self, path):
        if "smbrename" in self.faults():
            raise fuse.FuseOSError(errno.ENOTSUP)
        return []


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="a FUSE passthrough with faults")
    parser.add_argument("--fault", action="append", default=[], choices=FAULTS)
    parser.add_argument("--log")
    parser.add_argument("backing")
    parser.add_argument("mountpoint")
    options = parser.parse_args()
    # No caching, as in folding_fs.py; and an unlink or a rename reaches the
    # file system itself even when the entry is open, which is the point here
    # (libfuse would otherwise rename it to .fuse_hidden* instead).
    fuse.FUSE(FaultyFs(options.backing, options.fault, options.log), options.mountpoint, foreground=True,
              nothreads=True, use_ino=True, hard_remove=True, attr_timeout=0, entry_timeout=0,
              negative_timeout=0)
