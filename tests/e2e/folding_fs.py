#!/usr/bin/python3
"""A FUSE file system over a directory that resolves names without case, as
FAT, exFAT and SMB do: a name in any case finds the stored entry, a name made
over an existing one in another case keeps the stored spelling, and a rename
of an entry to another case of its own name changes that spelling.

Usage: folding_fs.py BACKING_DIR MOUNTPOINT  (runs in the foreground until
unmounted with fusermount -u). No extended attributes and no ioctls.
"""
import errno
import os
import sys
import time

try:
    import fusepy as fuse
except ImportError:
    import fuse


def fold(name):
    return name.lower()


# The markers of a time that is to stay as it is, or to become the present.
UTIME_NOW = (1 << 30) - 1
UTIME_OMIT = (1 << 30) - 2


class FoldingFs(fuse.Operations):
    use_ns = True  # times pass as nanoseconds, whole
    flag_utime_omit_ok = 1  # a time to keep reaches utimens as UTIME_OMIT

    def __init__(self, backing):
        self.backing = os.path.realpath(backing)

    # The backing path of each component: the exact name when it is there,
    # else the first stored name that equals it in any case, else the name
    # as given (an entry yet to be made).
    def real(self, path):
        current = self.backing
        for part in [p for p in path.split("/") if p]:
            candidate = os.path.join(current, part)
            if not os.path.lexists(candidate) and os.path.isdir(current):
                try:
                    names = sorted(os.listdir(current))
                except OSError:
                    names = []
                for name in names:
                    if fold(name) == fold(part):
                        candidate = os.path.join(current, name)
                        break
            current = candidate
        return current

    def call(self, function, *arguments):
        try:
            return function(*arguments)
        except OSError as error:
            raise fuse.FuseOSError(error.errno or errno.EIO)

    def getattr(self, path, fh=None):
        st = self.call(os.lstat, self.real(path))
        keys = ("st_mode", "st_ino", "st_dev", "st_nlink", "st_uid", "st_gid", "st_size",
                "st_atime", "st_mtime", "st_ctime")
        attributes = {key: getattr(st, key) for key in keys}
        for key in ("st_atime", "st_mtime", "st_ctime"):
            attributes[key] = getattr(st, key + "_ns")
        return attributes

    def readdir(self, path, fh):
        return [".", ".."] + sorted(self.call(os.listdir, self.real(path)))

    def access(self, path, mode):
        if not os.access(self.real(path), mode):
            raise fuse.FuseOSError(errno.EACCES)

    def readlink(self, path):
        return self.call(os.readlink, self.real(path))

    def chmod(self, path, mode):
        return self.call(os.chmod, self.real(path), mode)

    def chown(self, path, uid, gid):
        return self.call(os.lchown, self.real(path), uid, gid)

    def utimens(self, path, times=None):
        real = self.real(path)
        if times is None:
            return self.call(os.utime, real)
        st = self.call(os.lstat, real)
        now = time.time_ns()
        wanted = []
        for given, current in zip(times, (st.st_atime_ns, st.st_mtime_ns)):
            # A marker comes as its nanoseconds with no seconds.
            wanted.append(current if given == UTIME_OMIT else now if given == UTIME_NOW else given)
        return self.call(lambda: os.utime(real, ns=tuple(wanted)))

    def mkdir(self, path, mode):
        return self.call(os.mkdir, self.real(path), mode)

    def rmdir(self, path):
        return self.call(os.rmdir, self.real(path))

    def unlink(self, path):
        return self.call(os.unlink, self.real(path))

    def symlink(self, target, source):
        return self.call(os.symlink, source, self.real(target))

    def link(self, target, source):
        return self.call(os.link, self.real(source), self.real(target))

    def rename(self, old, new):
        source = self.real(old)
        target = self.real(new)
        if os.path.lexists(target) and os.path.samefile(source, target) and \
                os.path.dirname(source) == os.path.dirname(target):
            # Another case of its own name: the stored spelling changes.
            target = os.path.join(os.path.dirname(target), os.path.basename(new))
        return self.call(os.rename, source, target)

    def statfs(self, path):
        st = self.call(os.statvfs, self.real(path))
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files",
                "f_flag", "f_frsize", "f_namemax")
        return {key: getattr(st, key) for key in keys}

    def open(self, path, flags):
        return self.call(os.open, self.real(path), flags)

    def create(self, path, mode, fi=None):
        return self.call(os.open, self.real(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)

    def read(self, path, length, offset, fh):
        return self.call(os.pread, fh, length, offset)

    def write(self, path, data, offset, fh):
        return self.call(os.pwrite, fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            return self.call(os.ftruncate, fh, length)
        return self.call(os.truncate, self.real(path), length)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        return self.call(os.close, fh)

    def fsync(self, path, datasync, fh):
        return self.call(os.fsync, fh)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: folding_fs.py BACKING_DIR MOUNTPOINT")
    # No caching in the kernel: it keeps one entry per spelling, and a change
    # made under one spelling must show under every other at once.
    fuse.FUSE(FoldingFs(sys.argv[1]), sys.argv[2], foreground=True, nothreads=True, use_ino=True,
              attr_timeout=0, entry_timeout=0, negative_timeout=0)
