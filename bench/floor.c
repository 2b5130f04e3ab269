/* The benchmark's floor: the same work as a sync run with only the system
 * calls that the work needs, so every tool's time can be set against it.
 *
 *     floor copy   [--temp | --unnamed] [--jobs N] SOURCE TARGET
 *     floor mirror [--temp | --unnamed] SOURCE TARGET
 *
 * copy makes TARGET (if absent) a copy of the tree SOURCE, which it assumes
 * absent below TARGET: per file one status read, open, create, one kernel
 * copy, set the stamp, two closes and, with --temp, the rename of the
 * temporary name into place. --unnamed makes the temporary file without a
 * name (O_TMPFILE) and links it in where the target is absent: one entry
 * made instead of two and one taken away, which counts in a large directory;
 * a target to replace still goes through a named temporary file and its
 * rename. With --jobs N the walk hands each directory's files, as one
 * batch, to one of N threads and goes on ahead.
 *
 * mirror makes TARGET hold what SOURCE holds, judged by size and
 * modification time: one status read of each file on each side, a copy of
 * what differs or is missing, a deletion of what SOURCE lacks. On a pair in
 * step it reads the trees and changes nothing.
 *
 * Modification times, sizes, contents and permission bits are kept; the
 * stamps of directories and ownership are not (the benchmark checks neither).
 * Any failure stops the program with exit code 2. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Large enough that a directory of 20,000 short names takes a few reads. */
#define LISTING_CHUNK (256 * 1024)
#define TEMP_PREFIX ".floor-"
#define MAX_JOBS 64
/* Batches waiting for a worker hold two descriptors each. */
#define MAX_PENDING 256

static int use_temp, use_unnamed;

static void die(const char *what, const char *name)
{
    fprintf(stderr, "floor: %s %s: %s\n", what, name, strerror(errno));
    exit(2);
}

static void *need(void *block)
{
    if (!block) {
        fputs("floor: out of memory\n", stderr);
        exit(2);
    }
    return block;
}

/* ---- Listings ----------------------------------------------------------- */

struct entry {
    const char *name;
    unsigned char type; /* DT_DIR, DT_REG, ... */
};

struct listing {
    char *block;
    size_t used;
    struct entry *entries;
    size_t count;
};

struct raw_dirent {
    unsigned long long ino;
    long long off;
    unsigned short reclen;
    unsigned char type;
    char name[];
};

static int by_name(const void *a, const void *b)
{
    return strcmp(((const struct entry *)a)->name, ((const struct entry *)b)->name);
}

/* All names of the directory `fd` but "." and "..", sorted when `sorted`. */
static void list(int fd, const char *name, struct listing *out, int sorted)
{
    size_t size = LISTING_CHUNK;
    out->block = need(malloc(size));
    out->used = 0;
    for (;;) {
        if (size - out->used < LISTING_CHUNK / 2) {
            size *= 2;
            out->block = need(realloc(out->block, size));
        }
        long got = syscall(SYS_getdents64, fd, out->block + out->used, size - out->used);
        if (got < 0)
            die("cannot read the directory", name);
        if (got == 0)
            break;
        out->used += (size_t)got;
    }
    size_t count = 0;
    for (size_t at = 0; at < out->used; at += ((struct raw_dirent *)(out->block + at))->reclen)
        count++;
    out->entries = need(malloc((count ? count : 1) * sizeof *out->entries));
    out->count = 0;
    for (size_t at = 0; at < out->used;) {
        struct raw_dirent *raw = (struct raw_dirent *)(out->block + at);
        at += raw->reclen;
        if (raw->name[0] == '.' && (!raw->name[1] || (raw->name[1] == '.' && !raw->name[2])))
            continue;
        out->entries[out->count].name = raw->name;
        out->entries[out->count].type = raw->type;
        out->count++;
    }
    if (sorted)
        qsort(out->entries, out->count, sizeof *out->entries, by_name);
}

static void drop(struct listing *listing)
{
    free(listing->block);
    free(listing->entries);
}

/* The kind of an entry whose file system does not give it in the listing. */
static unsigned char kind_of(int fd, const struct entry *entry)
{
    if (entry->type != DT_UNKNOWN)
        return entry->type;
    struct stat status;
    if (fstatat(fd, entry->name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        die("cannot read the status of", entry->name);
    return S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN;
}

/* ---- One file ------------------------------------------------------------- */

static void copy_data(int in, int out, off_t size, const char *name)
{
    off_t done = 0;
    while (done < size) {
        ssize_t moved = copy_file_range(in, NULL, out, NULL, (size_t)(size - done), 0);
        if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            static char buffer[1 << 16]; /* only where the kernel cannot copy */
            moved = read(in, buffer, sizeof buffer);
            if (moved > 0 && write(out, buffer, (size_t)moved) != moved)
                die("cannot write", name);
        }
        if (moved < 0)
            die("cannot copy", name);
        if (moved == 0)
            break; /* the source shrank: what was there is copied */
        done += moved;
    }
}

/* Copies `name` from the directory `from` into `to`, where it is absent
 * (`absent`) or a file to replace. `status` is the source's. */
static void copy_file(int from, int to, const char *name, const struct stat *status, int absent)
{
    char temp[NAME_MAX + sizeof TEMP_PREFIX];
    int in = openat(from, name, O_RDONLY | O_NOFOLLOW);
    if (in < 0)
        die("cannot open", name);
    mode_t mode = status->st_mode & 07777;
    int out;
    int unnamed = use_unnamed && absent;
    if (unnamed) {
        out = openat(to, ".", O_WRONLY | O_TMPFILE, mode);
    } else if (use_temp || use_unnamed) {
        snprintf(temp, sizeof temp, "%s%s", TEMP_PREFIX, name);
        out = openat(to, temp, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (out < 0 && errno == EEXIST && unlinkat(to, temp, 0) == 0) /* left by a killed run */
            out = openat(to, temp, O_WRONLY | O_CREAT | O_EXCL, mode);
    } else {
        out = openat(to, name, O_WRONLY | O_CREAT | (absent ? O_EXCL : O_TRUNC), mode);
    }
    if (out < 0)
        die("cannot create", name);
    copy_data(in, out, status->st_size, name);
    struct timespec stamps[2] = {status->st_atim, status->st_mtim};
    if (futimens(out, stamps) != 0)
        die("cannot set the stamp of", name);
    if (close(in) != 0)
        die("cannot close", name);
    if (unnamed) {
        /* AT_EMPTY_PATH would need a capability that a user lacks; the
         * descriptor's name under /proc needs none. */
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", out);
        if (linkat(AT_FDCWD, self, to, name, AT_SYMLINK_FOLLOW) != 0)
            die("cannot link into", name);
    }
    if (close(out) != 0)
        die("cannot close the copy of", name);
    if (!unnamed && (use_temp || use_unnamed) && renameat(to, temp, to, name) != 0)
        die("cannot rename into", name);
}

static void copy_new_file(int from, int to, const char *name)
{
    struct stat status;
    if (fstatat(from, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        die("cannot read the status of", name);
    if (S_ISREG(status.st_mode))
        copy_file(from, to, name, &status, 1);
}

/* ---- The parallel copy ----------------------------------------------------- */

/* One directory's files: its two descriptors and its listing, owned by the
 * worker that takes it. */
struct batch {
    int from, to;
    struct listing listing;
    struct batch *next;
};

static struct {
    pthread_mutex_t lock;
    pthread_cond_t ready;
    pthread_cond_t room;
    struct batch *first, *last;
    int pending, finished;
} queue = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER, NULL, NULL, 0, 0};

static void hand_over(struct batch *batch)
{
    pthread_mutex_lock(&queue.lock);
    while (queue.pending >= MAX_PENDING)
        pthread_cond_wait(&queue.room, &queue.lock);
    queue.pending++;
    batch->next = NULL;
    if (queue.last)
        queue.last->next = batch;
    else
        queue.first = batch;
    queue.last = batch;
    pthread_cond_signal(&queue.ready);
    pthread_mutex_unlock(&queue.lock);
}

static void run_batch(struct batch *batch)
{
    for (size_t i = 0; i < batch->listing.count; i++) {
        const struct entry *entry = &batch->listing.entries[i];
        if (entry->type != DT_DIR)
            copy_new_file(batch->from, batch->to, entry->name);
    }
    close(batch->from);
    close(batch->to);
    drop(&batch->listing);
    free(batch);
}

static void *worker(void *unused)
{
    (void)unused;
    for (;;) {
        pthread_mutex_lock(&queue.lock);
        while (!queue.first && !queue.finished)
            pthread_cond_wait(&queue.ready, &queue.lock);
        struct batch *batch = queue.first;
        if (batch) {
            queue.first = batch->next;
            if (!queue.first)
                queue.last = NULL;
            queue.pending--;
            pthread_cond_signal(&queue.room);
        }
        pthread_mutex_unlock(&queue.lock);
        if (!batch)
            return NULL;
        run_batch(batch);
    }
}

/* ---- Trees ----------------------------------------------------------------- */

static int open_directory(int at, const char *name)
{
    int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        die("cannot open the directory", name);
    return fd;
}

static int make_directory(int at, const char *name, int from)
{
    struct stat status;
    mode_t mode = 0755;
    if (fstat(from, &status) == 0)
        mode = status.st_mode & 07777;
    if (mkdirat(at, name, mode) != 0 && errno != EEXIST)
        die("cannot make the directory", name);
    return open_directory(at, name);
}

/* Copies what the directory `from` holds into `to`; with workers, its files
 * go to one of them and this thread walks on. Takes both descriptors. */
static void copy_tree(int from, int to, int parallel)
{
    struct batch *batch = need(malloc(sizeof *batch));
    list(from, "(source)", &batch->listing, 0);
    batch->from = from;
    batch->to = to;
    /* The subdirectories' names, kept apart: the batch is the worker's. */
    size_t count = batch->listing.count, length = 0, made = 0;
    for (size_t i = 0; i < count; i++) {
        struct entry *entry = &batch->listing.entries[i];
        entry->type = kind_of(from, entry);
        if (entry->type == DT_DIR)
            length += strlen(entry->name) + 1;
    }
    char *names = need(malloc(length ? length : 1));
    for (size_t i = 0, at = 0; i < count; i++) {
        const struct entry *entry = &batch->listing.entries[i];
        if (entry->type == DT_DIR) {
            at += (size_t)sprintf(names + at, "%s", entry->name) + 1;
            made++;
        }
    }
    /* Descriptors of the subdirectories, before the batch may close ours. */
    int *children = need(malloc((made ? made : 1) * 2 * sizeof(int)));
    const char *name = names;
    for (size_t i = 0; i < made; i++, name += strlen(name) + 1) {
        children[i * 2] = open_directory(from, name);
        children[i * 2 + 1] = make_directory(to, name, children[i * 2]);
    }
    if (parallel)
        hand_over(batch);
    else
        run_batch(batch);
    for (size_t i = 0; i < made; i++)
        copy_tree(children[i * 2], children[i * 2 + 1], parallel);
    free(children);
    free(names);
}

static void remove_tree(int at, const char *name);

static void remove_entry(int at, const struct entry *entry)
{
    if (kind_of(at, entry) == DT_DIR)
        remove_tree(at, entry->name);
    else if (unlinkat(at, entry->name, 0) != 0)
        die("cannot delete", entry->name);
}

static void remove_tree(int at, const char *name)
{
    int fd = open_directory(at, name);
    struct listing listing;
    list(fd, name, &listing, 0);
    for (size_t i = 0; i < listing.count; i++)
        remove_entry(fd, &listing.entries[i]);
    drop(&listing);
    close(fd);
    if (unlinkat(at, name, AT_REMOVEDIR) != 0)
        die("cannot remove the directory", name);
}

/* Makes `to` hold what `from` holds; takes both descriptors. */
static void mirror_tree(int from, int to)
{
    struct listing source, target;
    list(from, "(source)", &source, 1);
    list(to, "(target)", &target, 1);
    size_t t = 0;
    for (size_t s = 0; s < source.count; s++) {
        struct entry *mine = &source.entries[s];
        int order = 1;
        while (t < target.count && (order = strcmp(target.entries[t].name, mine->name)) < 0)
            remove_entry(to, &target.entries[t++]);
        struct entry *theirs = order == 0 ? &target.entries[t++] : NULL;
        unsigned char kind = kind_of(from, mine);
        if (kind == DT_DIR) {
            if (theirs && kind_of(to, theirs) != DT_DIR) {
                remove_entry(to, theirs);
                theirs = NULL;
            }
            int child = open_directory(from, mine->name);
            if (theirs)
                mirror_tree(child, open_directory(to, mine->name));
            else
                copy_tree(child, make_directory(to, mine->name, child), 0);
            continue;
        }
        struct stat status, other;
        if (fstatat(from, mine->name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            die("cannot read the status of", mine->name);
        if (!S_ISREG(status.st_mode))
            continue;
        int absent = 1;
        if (theirs) {
            if (fstatat(to, theirs->name, &other, AT_SYMLINK_NOFOLLOW) != 0)
                die("cannot read the status of", theirs->name);
            if (S_ISDIR(other.st_mode)) {
                remove_tree(to, theirs->name);
            } else if (other.st_size == status.st_size && other.st_mtim.tv_sec == status.st_mtim.tv_sec &&
                       other.st_mtim.tv_nsec == status.st_mtim.tv_nsec) {
                continue;
            } else {
                absent = 0;
            }
        }
        copy_file(from, to, mine->name, &status, absent);
    }
    while (t < target.count)
        remove_entry(to, &target.entries[t++]);
    drop(&source);
    drop(&target);
    close(from);
    close(to);
}

int main(int argc, char **argv)
{
    int jobs = 1;
    int arg = 2;
    if (argc < 4)
        goto usage;
    for (; arg < argc && argv[arg][0] == '-'; arg++) {
        if (!strcmp(argv[arg], "--temp"))
            use_temp = 1;
        else if (!strcmp(argv[arg], "--unnamed"))
            use_unnamed = 1;
        else if (!strcmp(argv[arg], "--jobs") && arg + 1 < argc)
            jobs = atoi(argv[++arg]);
        else
            goto usage;
    }
    if (argc - arg != 2 || jobs < 1 || jobs > MAX_JOBS || (use_temp && use_unnamed))
        goto usage;
    umask(0); /* the copies take their sources' permission bits as they are */
    const char *source = argv[arg], *target = argv[arg + 1];
    int from = open_directory(AT_FDCWD, source);
    if (!strcmp(argv[1], "copy")) {
        pthread_t threads[MAX_JOBS];
        int parallel = jobs > 1;
        for (int i = 0; parallel && i < jobs; i++)
            if (pthread_create(&threads[i], NULL, worker, NULL) != 0)
                die("cannot start a thread for", source);
        copy_tree(from, make_directory(AT_FDCWD, target, from), parallel);
        pthread_mutex_lock(&queue.lock);
        queue.finished = 1;
        pthread_cond_broadcast(&queue.ready);
        pthread_mutex_unlock(&queue.lock);
        for (int i = 0; parallel && i < jobs; i++)
            pthread_join(threads[i], NULL);
        return 0;
    }
    if (!strcmp(argv[1], "mirror") && jobs == 1) {
        mirror_tree(from, open_directory(AT_FDCWD, target));
        return 0;
    }
usage:
    fputs("usage: floor copy [--temp | --unnamed] [--jobs N] SOURCE TARGET\n"
          "       floor mirror [--temp | --unnamed] SOURCE TARGET\n", stderr);
    return 2;
}
