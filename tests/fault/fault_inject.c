/*
 * Fault injection for the end-to-end tests: an LD_PRELOAD library that makes
 * one chosen operation on one chosen path fail, or changes the file under
 * the program at a chosen moment, so that read errors, unreadable folders,
 * full disks and files that change during a run can be shown without broken
 * disks and without races.
 *
 * Driven by the environment of the process it is loaded into:
 *
 *   QUORV_FAULT_PATH    the path whose operations fail: the exact text the
 *                       program passes, or a suffix of it ("/bad.bin");
 *                       trailing slashes do not count, and a name relative
 *                       to a directory descriptor (openat, fstatat) counts
 *                       with that directory's path in front. Without it
 *                       the library does nothing.
 *   QUORV_FAULT_OP      what happens (default "read"):
 *     Failures, with QUORV_FAULT_ERRNO:
 *       read     read()/pread() of a descriptor opened by that path fail
 *                once the read covers the byte at QUORV_FAULT_OFFSET
 *       readonce the first read that holds that byte fails and later ones
 *                succeed: a medium that fails once, then gives the bytes
 *       eof      the same reads end early: they return only the bytes
 *                before QUORV_FAULT_OFFSET, then 0
 *       open     open()/openat()/fopen() of that path fail, when not
 *                opening a directory (O_DIRECTORY)
 *       odirect  open()/openat() of that path with O_DIRECT fail: a file
 *                system that refuses uncached reads
 *       opendir  opendir() of that path fails, and so does open()/openat()
 *                of it with O_DIRECTORY
 *       readdir  readdir() of a stream opened by that path (opendir(), or
 *                fdopendir() of a descriptor opened with O_DIRECTORY), and
 *                getdents64() on such a descriptor, fail after
 *                QUORV_FAULT_OFFSET entries ("." and ".." count)
 *       lseek    lseek() on a descriptor opened by that path fails
 *       fstat    fstat() of a descriptor opened by that path fails
 *       stat     stat()/lstat()/fstatat() of that path fail
 *       write    write()/writev() on a descriptor opened by that path, and
 *                the stream fopen() opens for it, write the bytes before
 *                QUORV_FAULT_OFFSET and then fail
 *     No failure, only time:
 *       slow     each read()/pread() of a descriptor opened by that path
 *                first waits QUORV_FAULT_OFFSET milliseconds, and each
 *                stat()/lstat()/fstatat() of it by name waits
 *                QUORV_FAULT_STAT_MS milliseconds (default 0): a run that
 *                lasts long enough to be watched, and looks at files'
 *                details that take longer than reading them
 *     A pause, done once:
 *       hold     the first read of a descriptor opened by that path that
 *                covers the byte at QUORV_FAULT_OFFSET first writes the
 *                process id into a new file QUORV_FAULT_TARGET, then waits
 *                until that file is removed,
 *                so that a test can look at the process in the middle of
 *                a run
 *     Changes to the file, each done once:
 *       shrink   before the first read of a descriptor opened by that path
 *                that covers the byte at QUORV_FAULT_OFFSET, the file is cut
 *                to QUORV_FAULT_OFFSET bytes
 *       grow     at the same moment the file grows to twice its length
 *       vanish   before the first open (or opendir) of that path it is
 *                removed (a directory must be empty)
 *       todir    ... it is replaced by an empty directory
 *       tolink   ... by a symbolic link to QUORV_FAULT_TARGET
 *       tofifo   ... by a FIFO
 *       cut      ... it is cut to QUORV_FAULT_OFFSET bytes
 *     Any of these six with ":stat" after it ("tofifo:stat") is done
 *     before the first stat()/lstat()/fstatat() of the path by name
 *     instead: between a listing, which reads only names and kinds, and
 *     the look at the entry's details that comes before its open.
 *   QUORV_FAULT_OFFSET  byte offset or entry count (default 0).
 *   QUORV_FAULT_ERRNO   the errno of the failure (default EIO).
 *   QUORV_FAULT_TARGET  the link text for tolink.
 *   QUORV_FAULT_STAT_MS the wait of a stat for slow.
 *
 * The C library calls its own internals without going through these
 * symbols (stdio writes, the open inside opendir and fopen), so streams are
 * caught at fopen() and directory streams at readdir().
 */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum fault_op {
  FAULT_NONE,
  FAULT_READ,
  FAULT_READ_ONCE,
  FAULT_EOF,
  FAULT_OPEN,
  FAULT_ODIRECT,
  FAULT_OPENDIR,
  FAULT_READDIR,
  FAULT_LSEEK,
  FAULT_FSTAT,
  FAULT_STAT,
  FAULT_WRITE,
  FAULT_SLOW,
  FAULT_HOLD,
  FAULT_SHRINK,
  FAULT_GROW,
  FAULT_VANISH,
  FAULT_TODIR,
  FAULT_TOLINK,
  FAULT_TOFIFO,
  FAULT_CUT
};

static const char *const op_names[] = {
    "",        "read",  "readonce", "eof",   "open",   "odirect", "opendir",
    "readdir", "lseek", "fstat",    "stat",  "write",  "slow",    "hold",
    "shrink",  "grow",  "vanish",   "todir", "tolink", "tofifo",  "cut"};

static struct {
  int ready;
  enum fault_op op;
  const char *path;
  size_t path_length;
  unsigned long long offset;
  int error;
  const char *target;
  unsigned long long stat_wait; /* slow: milliseconds per stat by name */
  int at_stat; /* the change comes before the first stat, not the open */
  int done;    /* a change to the file happens once */
} config;

/* Descriptors opened by the fault path, for the operations on descriptors.
 * Descriptors at or above the limit are never marked, so they never fail. */
#define FD_LIMIT 4096
static unsigned char marked[FD_LIMIT];
/* Directory descriptors opened by the readdir fault path, for fdopendir. */
static unsigned char directory_marked[FD_LIMIT];
/* Entries getdents64() gave on each of those descriptors. */
static unsigned long long descriptor_entries[FD_LIMIT];

/* Directory streams opened by the fault path, with the entries read. */
#define STREAM_LIMIT 16
static struct {
  DIR *stream;
  unsigned long long entries;
} streams[STREAM_LIMIT];

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef int (*open2_fn)(const char *, int);
typedef int (*openat2_fn)(int, const char *, int);
typedef int (*close_fn)(int);
typedef int (*dup_fn)(int);
typedef int (*dup2_fn)(int, int);
typedef int (*dup3_fn)(int, int, int);
typedef ssize_t (*read_fn)(int, void *, size_t);
typedef ssize_t (*read_chk_fn)(int, void *, size_t, size_t);
typedef ssize_t (*pread_fn)(int, void *, size_t, off_t);
typedef ssize_t (*pread_chk_fn)(int, void *, size_t, off_t, size_t);
typedef ssize_t (*pread64_fn)(int, void *, size_t, off64_t);
typedef ssize_t (*pread64_chk_fn)(int, void *, size_t, off64_t, size_t);
typedef ssize_t (*write_fn)(int, const void *, size_t);
typedef ssize_t (*writev_fn)(int, const struct iovec *, int);
typedef off_t (*lseek_fn)(int, off_t, int);
typedef off64_t (*lseek64_fn)(int, off64_t, int);
typedef int (*fstat_fn)(int, struct stat *);
typedef int (*fstat64_fn)(int, struct stat64 *);
typedef int (*fxstat64_fn)(int, int, struct stat64 *);
typedef int (*stat_fn)(const char *, struct stat *);
typedef int (*stat64_fn)(const char *, struct stat64 *);
typedef int (*fstatat_fn)(int, const char *, struct stat *, int);
typedef int (*fstatat64_fn)(int, const char *, struct stat64 *, int);
typedef DIR *(*opendir_fn)(const char *);
typedef DIR *(*fdopendir_fn)(int);
typedef int (*closedir_fn)(DIR *);
typedef struct dirent *(*readdir_fn)(DIR *);
typedef struct dirent64 *(*readdir64_fn)(DIR *);
typedef ssize_t (*getdents64_fn)(int, void *, size_t);
typedef FILE *(*fopen_fn)(const char *, const char *);

/* The next definition of `name` after this library, looked up on first use:
 * the C library's, or a sanitizer's interceptor in front of it. Converting
 * the object pointer that dlsym returns is the POSIX way to get a function
 * pointer; the union keeps -Wpedantic quiet about it. */
static void *next_symbol(const char *name) {
  void *symbol = dlsym(RTLD_NEXT, name);
  if (symbol == NULL) abort();
  return symbol;
}
#define REAL(type, name)               \
  static type real_##name;             \
  if (real_##name == NULL) {           \
    union {                            \
      void *object;                    \
      type function;                   \
    } next_;                           \
    next_.object = next_symbol(#name); \
    real_##name = next_.function;      \
  }

static enum fault_op parse_op(const char *text) {
  size_t i;
  size_t length;
  if (text == NULL || *text == '\0') return FAULT_READ;
  length = strcspn(text, ":");
  config.at_stat = strcmp(text + length, ":stat") == 0;
  if (text[length] != '\0' && !config.at_stat) return FAULT_NONE;
  for (i = 1; i < sizeof op_names / sizeof op_names[0]; ++i) {
    if (strlen(op_names[i]) == length &&
        strncmp(text, op_names[i], length) == 0) {
      if (config.at_stat && (enum fault_op)i < FAULT_VANISH) break;
      return (enum fault_op)i;
    }
  }
  return FAULT_NONE; /* an unknown operation injects nothing */
}

/* The length of `path` without trailing slashes ("/x/" names "/x"). */
static size_t trimmed_length(const char *path) {
  size_t length = strlen(path);
  while (length > 1 && path[length - 1] == '/') --length;
  return length;
}

static void load_config(void) {
  const char *text;
  if (config.ready) return;
  config.ready = 1;
  config.path = getenv("QUORV_FAULT_PATH");
  if (config.path == NULL || *config.path == '\0') {
    config.op = FAULT_NONE;
    return;
  }
  config.path_length = trimmed_length(config.path);
  config.op = parse_op(getenv("QUORV_FAULT_OP"));
  text = getenv("QUORV_FAULT_OFFSET");
  config.offset = text != NULL ? strtoull(text, NULL, 10) : 0;
  text = getenv("QUORV_FAULT_ERRNO");
  config.error = text != NULL ? atoi(text) : 0;
  if (config.error <= 0) config.error = EIO;
  config.target = getenv("QUORV_FAULT_TARGET");
  text = getenv("QUORV_FAULT_STAT_MS");
  if (text != NULL) config.stat_wait = strtoull(text, NULL, 10);
}

__attribute__((constructor)) static void fault_init(void) { load_config(); }

static int path_matches(const char *path) {
  size_t length;
  if (path == NULL) return 0;
  length = trimmed_length(path);
  return length >= config.path_length &&
         memcmp(path + length - config.path_length, config.path,
                config.path_length) == 0;
}

static int path_hit(enum fault_op op, const char *path) {
  load_config();
  return config.op == op && path_matches(path);
}

/* `path` relative to the directory descriptor `directory`, joined with that
 * directory's own path, so that a suffix with a folder in it can match. */
static const char *at_path(int directory, const char *path, char *area,
                           size_t size) {
  char link[64];
  ssize_t length;
  if (path == NULL || path[0] == '/' || directory == AT_FDCWD) return path;
  snprintf(link, sizeof link, "/proc/self/fd/%d", directory);
  length = readlink(link, area, size - 1);
  if (length <= 0 || (size_t)length + strlen(path) + 2 > size) return path;
  area[length] = '/';
  strcpy(area + length + 1, path);
  return area;
}

static int fails(void) {
  errno = config.error;
  return -1;
}

/* Operations that follow a descriptor opened by the fault path. */
static int fd_op(void) {
  switch (config.op) {
    case FAULT_READ:
    case FAULT_READ_ONCE:
    case FAULT_EOF:
    case FAULT_LSEEK:
    case FAULT_FSTAT:
    case FAULT_WRITE:
    case FAULT_SLOW:
    case FAULT_HOLD:
    case FAULT_SHRINK:
    case FAULT_GROW:
      return 1;
    default:
      return 0;
  }
}

static int fd_hit(int fd) { return fd >= 0 && fd < FD_LIMIT && marked[fd]; }

/* ---- Changes to the file ------------------------------------------------ */

/* Replaces the file at `path` before it is opened (or looked at, with
 * ":stat"). A change that cannot be made ends the program, so that no case
 * passes without it. */
static void change_file(const char *path) {
  if (config.done || config.op < FAULT_VANISH || !path_matches(path)) return;
  config.done = 1;
  if (config.op == FAULT_CUT) {
    if (truncate(path, (off_t)config.offset) != 0) abort();
    return;
  }
  if (unlink(path) != 0 && (errno != EISDIR || rmdir(path) != 0)) abort();
  if ((config.op == FAULT_TODIR && mkdir(path, 0755) != 0) ||
      (config.op == FAULT_TOLINK &&
       (config.target == NULL || symlink(config.target, path) != 0)) ||
      (config.op == FAULT_TOFIFO && mkfifo(path, 0644) != 0)) {
    abort();
  }
}

static void change_before_open(const char *path) {
  if (!config.at_stat) change_file(path);
}

static void change_before_stat(const char *path) {
  load_config();
  if (config.at_stat) change_file(path);
  if (path_hit(FAULT_SLOW, path)) {
    usleep((useconds_t)(config.stat_wait * 1000));
  }
}

/* Cuts or grows the file behind `fd` before the read that covers the fault
 * offset. Through /proc so that a read-only descriptor is enough. */
static void change_before_read(int fd, unsigned long long position,
                               size_t count) {
  char link[64];
  struct stat info;
  off_t length;
  REAL(fstat_fn, fstat);
  if (config.done || (config.op != FAULT_SHRINK && config.op != FAULT_GROW) ||
      !fd_hit(fd) || count == 0 || position + count <= config.offset) {
    return;
  }
  config.done = 1;
  if (real_fstat(fd, &info) != 0) abort();
  length = config.op == FAULT_SHRINK ? (off_t)config.offset : 2 * info.st_size;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  if (truncate(link, length) != 0) abort();
}

/* Holds the read that covers the fault offset until the test removes the
 * marker file. A marker that cannot be made ends the program. */
static void hold_before_read(int fd, unsigned long long position,
                             size_t count) {
  static int held;
  char text[32];
  int length;
  int marker;
  if (config.op != FAULT_HOLD || !fd_hit(fd) || count == 0 ||
      position + count <= config.offset || position > config.offset ||
      __atomic_exchange_n(&held, 1, __ATOMIC_SEQ_CST)) {
    return;
  }
  REAL(open_fn, open);
  REAL(close_fn, close);
  marker = config.target == NULL
               ? -1
               : real_open(config.target, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  length = snprintf(text, sizeof text, "%d\n", (int)getpid());
  if (marker < 0 || write(marker, text, (size_t)length) != length) abort();
  real_close(marker);
  while (access(config.target, F_OK) == 0) usleep(10000);
}

/* ---- Opening ------------------------------------------------------------ */

/* Before an open: false when it must fail (errno set). */
static int may_open(const char *path, int flags) {
  const enum fault_op refused =
      (flags & O_DIRECTORY) != 0 ? FAULT_OPENDIR : FAULT_OPEN;
  load_config();
  if ((config.op == refused ||
       (config.op == FAULT_ODIRECT && (flags & O_DIRECT) != 0)) &&
      path_matches(path)) {
    fails();
    return 0;
  }
  change_before_open(path);
  return 1;
}

/* After a successful open: remember (or forget) the descriptor. */
static int track(int fd, const char *path, int flags) {
  if (fd >= 0 && fd < FD_LIMIT) {
    marked[fd] = (unsigned char)(fd_op() && path_matches(path));
    directory_marked[fd] =
        (unsigned char)((flags & O_DIRECTORY) != 0 &&
                        config.op == FAULT_READDIR && path_matches(path));
    descriptor_entries[fd] = 0;
  }
  return fd;
}

static int mode_needed(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

#define MODE_ARGUMENT(flags, mode)      \
  do {                                  \
    if (mode_needed(flags)) {           \
      va_list arguments;                \
      va_start(arguments, flags);       \
      mode = va_arg(arguments, mode_t); \
      va_end(arguments);                \
    }                                   \
  } while (0)

int open(const char *path, int flags, ...) {
  REAL(open_fn, open);
  mode_t mode = 0;
  MODE_ARGUMENT(flags, mode);
  if (!may_open(path, flags)) return -1;
  return track(real_open(path, flags, mode), path, flags);
}

int open64(const char *path, int flags, ...) {
  REAL(open_fn, open64);
  mode_t mode = 0;
  MODE_ARGUMENT(flags, mode);
  if (!may_open(path, flags)) return -1;
  return track(real_open64(path, flags, mode), path, flags);
}

int openat(int directory, const char *path, int flags, ...) {
  REAL(openat_fn, openat);
  char area[8192];
  const char *full = at_path(directory, path, area, sizeof area);
  mode_t mode = 0;
  MODE_ARGUMENT(flags, mode);
  if (!may_open(full, flags)) return -1;
  return track(real_openat(directory, path, flags, mode), full, flags);
}

int openat64(int directory, const char *path, int flags, ...) {
  REAL(openat_fn, openat64);
  char area[8192];
  const char *full = at_path(directory, path, area, sizeof area);
  mode_t mode = 0;
  MODE_ARGUMENT(flags, mode);
  if (!may_open(full, flags)) return -1;
  return track(real_openat64(directory, path, flags, mode), full, flags);
}

/* The checked entry points that fortified callers use. */
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int directory, const char *path, int flags);
int __openat64_2(int directory, const char *path, int flags);

int __open_2(const char *path, int flags) {
  REAL(open2_fn, __open_2);
  if (!may_open(path, flags)) return -1;
  return track(real___open_2(path, flags), path, flags);
}

int __open64_2(const char *path, int flags) {
  REAL(open2_fn, __open64_2);
  if (!may_open(path, flags)) return -1;
  return track(real___open64_2(path, flags), path, flags);
}

int __openat_2(int directory, const char *path, int flags) {
  REAL(openat2_fn, __openat_2);
  char area[8192];
  const char *full = at_path(directory, path, area, sizeof area);
  if (!may_open(full, flags)) return -1;
  return track(real___openat_2(directory, path, flags), full, flags);
}

int __openat64_2(int directory, const char *path, int flags) {
  REAL(openat2_fn, __openat64_2);
  char area[8192];
  const char *full = at_path(directory, path, area, sizeof area);
  if (!may_open(full, flags)) return -1;
  return track(real___openat64_2(directory, path, flags), full, flags);
}

int close(int fd) {
  REAL(close_fn, close);
  if (fd >= 0 && fd < FD_LIMIT) marked[fd] = directory_marked[fd] = 0;
  return real_close(fd);
}

/* A copy of a marked descriptor reaches the same file, so it is marked too. */
static int copy_mark(int from, int to) {
  if (to >= 0 && to < FD_LIMIT && to != from)
    marked[to] = (unsigned char)fd_hit(from);
  return to;
}

int dup(int fd) {
  REAL(dup_fn, dup);
  return copy_mark(fd, real_dup(fd));
}

int dup2(int fd, int target) {
  REAL(dup2_fn, dup2);
  return copy_mark(fd, real_dup2(fd, target));
}

int dup3(int fd, int target, int flags) {
  REAL(dup3_fn, dup3);
  return copy_mark(fd, real_dup3(fd, target, flags));
}

/* ---- Directory streams -------------------------------------------------- */

static DIR *watch_stream(DIR *stream) {
  size_t i;
  for (i = 0; stream != NULL && i < STREAM_LIMIT; ++i) {
    if (streams[i].stream == NULL) {
      streams[i].stream = stream;
      streams[i].entries = 0;
      break;
    }
  }
  return stream;
}

DIR *opendir(const char *path) {
  REAL(opendir_fn, opendir);
  DIR *stream;
  if (path_hit(FAULT_OPENDIR, path)) {
    errno = config.error;
    return NULL;
  }
  change_before_open(path);
  stream = real_opendir(path);
  return path_hit(FAULT_READDIR, path) ? watch_stream(stream) : stream;
}

DIR *fdopendir(int fd) {
  REAL(fdopendir_fn, fdopendir);
  DIR *stream = real_fdopendir(fd);
  return fd >= 0 && fd < FD_LIMIT && directory_marked[fd] ? watch_stream(stream)
                                                          : stream;
}

int closedir(DIR *stream) {
  REAL(closedir_fn, closedir);
  size_t i;
  const int fd = dirfd(stream);
  /* The C library closes the descriptor without going through close(). */
  if (fd >= 0 && fd < FD_LIMIT) marked[fd] = directory_marked[fd] = 0;
  for (i = 0; i < STREAM_LIMIT; ++i) {
    if (streams[i].stream == stream) streams[i].stream = NULL;
  }
  return real_closedir(stream);
}

/* False when the next entry of `stream` must fail (errno set). */
static int entry_allowed(DIR *stream) {
  size_t i;
  for (i = 0; stream != NULL && i < STREAM_LIMIT; ++i) {
    if (streams[i].stream != stream) continue;
    if (streams[i].entries >= config.offset) {
      fails();
      return 0;
    }
    ++streams[i].entries;
  }
  return 1;
}

struct dirent *readdir(DIR *stream) {
  REAL(readdir_fn, readdir);
  return entry_allowed(stream) ? real_readdir(stream) : NULL;
}

struct dirent64 *readdir64(DIR *stream) {
  REAL(readdir64_fn, readdir64);
  return entry_allowed(stream) ? real_readdir64(stream) : NULL;
}

/* A program that reads a directory's records itself: on a descriptor the
 * readdir fault path opened, the records past QUORV_FAULT_OFFSET entries
 * are held back, and the call after them fails. (The C library's readdir
 * calls its own internal copy, so a stream's entries count once.) */
ssize_t getdents64(int fd, void *area, size_t length) {
  REAL(getdents64_fn, getdents64);
  ssize_t got;
  ssize_t kept = 0;
  if (fd < 0 || fd >= FD_LIMIT || !directory_marked[fd]) {
    return real_getdents64(fd, area, length);
  }
  if (descriptor_entries[fd] >= config.offset) return fails();
  got = real_getdents64(fd, area, length);
  while (kept < got && descriptor_entries[fd] < config.offset) {
    kept += ((const struct dirent64 *)((const char *)area + kept))->d_reclen;
    ++descriptor_entries[fd];
  }
  return got <= 0 ? got : kept;
}

/* ---- Reading ------------------------------------------------------------ */

static unsigned long long current_position(int fd) {
  REAL(lseek_fn, lseek);
  off_t position = real_lseek(fd, 0, SEEK_CUR);
  return position < 0 ? 0 : (unsigned long long)position;
}

/* Narrows `*count` for a read at `position` of a marked descriptor; false
 * when the read must fail (errno set). A read that is left no bytes
 * returns 0, an early end. */
static int narrow(int fd, unsigned long long position, size_t *count) {
  if (!fd_hit(fd)) return 1;
  change_before_read(fd, position, *count);
  if (config.op == FAULT_SLOW) {
    usleep((useconds_t)(config.offset * 1000));
    return 1;
  }
  hold_before_read(fd, position, *count);
  if (config.op != FAULT_READ && config.op != FAULT_EOF &&
      config.op != FAULT_READ_ONCE) {
    return 1;
  }
  if (*count == 0 || position + *count <= config.offset) return 1;
  if (config.op == FAULT_READ_ONCE) {
    /* Only a read that holds the byte, so that which read fails does not
     * depend on the order of reads on several threads; of those, one. */
    if (position > config.offset) return 1;
    static int failed;
    if (__atomic_exchange_n(&failed, 1, __ATOMIC_SEQ_CST)) return 1;
    fails();
    return 0;
  }
  if (config.op == FAULT_READ) {
    fails();
    return 0;
  }
  *count = position >= config.offset ? 0 : (size_t)(config.offset - position);
  return 1;
}

ssize_t read(int fd, void *area, size_t count) {
  REAL(read_fn, read);
  size_t asked = count;
  if (fd_hit(fd) && !narrow(fd, current_position(fd), &count)) return -1;
  if (count == 0 && asked != 0) return 0;
  return real_read(fd, area, count);
}

ssize_t __read_chk(int fd, void *area, size_t count, size_t area_length);
ssize_t __read_chk(int fd, void *area, size_t count, size_t area_length) {
  REAL(read_chk_fn, __read_chk);
  size_t asked = count;
  if (fd_hit(fd) && !narrow(fd, current_position(fd), &count)) return -1;
  if (count == 0 && asked != 0) return 0;
  return real___read_chk(fd, area, count, area_length);
}

ssize_t pread(int fd, void *area, size_t count, off_t position) {
  REAL(pread_fn, pread);
  size_t asked = count;
  if (!narrow(fd, (unsigned long long)position, &count)) return -1;
  if (count == 0 && asked != 0) return 0;
  return real_pread(fd, area, count, position);
}

ssize_t pread64(int fd, void *area, size_t count, off64_t position) {
  REAL(pread64_fn, pread64);
  size_t asked = count;
  if (!narrow(fd, (unsigned long long)position, &count)) return -1;
  if (count == 0 && asked != 0) return 0;
  return real_pread64(fd, area, count, position);
}

ssize_t __pread_chk(int fd, void *area, size_t count, off_t position,
                    size_t area_length);
ssize_t __pread_chk(int fd, void *area, size_t count, off_t position,
                    size_t area_length) {
  REAL(pread_chk_fn, __pread_chk);
  size_t asked = count;
  if (!narrow(fd, (unsigned long long)position, &count)) return -1;
  if (count == 0 && asked != 0) return 0;
  return real___pread_chk(fd, area, count, position, area_length);
}

ssize_t __pread64_chk(int fd, void *area, size_t count, off64_t position,
                      size_t area_length);
ssize_t __pread64_chk(int fd, void *area, size_t count, off64_t position,
                      size_t area_length) {
  REAL(pread64_chk_fn, __pread64_chk);
  size_t asked = count;
  if (!narrow(fd, (unsigned long long)position, &count)) return -1;
  if (count == 0 && asked != 0) return 0;
  return real___pread64_chk(fd, area, count, position, area_length);
}

/* ---- Positioning and file details -------------------------------------- */

static int fd_fails(enum fault_op op, int fd) {
  load_config();
  return config.op == op && fd_hit(fd);
}

off_t lseek(int fd, off_t position, int whence) {
  REAL(lseek_fn, lseek);
  if (fd_fails(FAULT_LSEEK, fd)) return fails();
  return real_lseek(fd, position, whence);
}

off64_t lseek64(int fd, off64_t position, int whence) {
  REAL(lseek64_fn, lseek64);
  if (fd_fails(FAULT_LSEEK, fd)) return fails();
  return real_lseek64(fd, position, whence);
}

int fstat(int fd, struct stat *info) {
  REAL(fstat_fn, fstat);
  if (fd_fails(FAULT_FSTAT, fd)) return fails();
  return real_fstat(fd, info);
}

int fstat64(int fd, struct stat64 *info) {
  REAL(fstat64_fn, fstat64);
  if (fd_fails(FAULT_FSTAT, fd)) return fails();
  return real_fstat64(fd, info);
}

/* What binaries built before the C library exported fstat call. */
int __fxstat64(int version, int fd, struct stat64 *info);
int __fxstat64(int version, int fd, struct stat64 *info) {
  REAL(fxstat64_fn, __fxstat64);
  if (fd_fails(FAULT_FSTAT, fd)) return fails();
  return real___fxstat64(version, fd, info);
}

int stat(const char *path, struct stat *info) {
  REAL(stat_fn, stat);
  change_before_stat(path);
  if (path_hit(FAULT_STAT, path)) return fails();
  return real_stat(path, info);
}

int stat64(const char *path, struct stat64 *info) {
  REAL(stat64_fn, stat64);
  change_before_stat(path);
  if (path_hit(FAULT_STAT, path)) return fails();
  return real_stat64(path, info);
}

int lstat(const char *path, struct stat *info) {
  REAL(stat_fn, lstat);
  change_before_stat(path);
  if (path_hit(FAULT_STAT, path)) return fails();
  return real_lstat(path, info);
}

int lstat64(const char *path, struct stat64 *info) {
  REAL(stat64_fn, lstat64);
  change_before_stat(path);
  if (path_hit(FAULT_STAT, path)) return fails();
  return real_lstat64(path, info);
}

/* A by-name query, or with AT_EMPTY_PATH one of the descriptor itself. */
static int at_fails(int directory, const char *path, int flags) {
  char area[8192];
  if ((flags & AT_EMPTY_PATH) != 0 && path != NULL && path[0] == '\0') {
    return fd_fails(FAULT_FSTAT, directory);
  }
  path = at_path(directory, path, area, sizeof area);
  change_before_stat(path);
  return path_hit(FAULT_STAT, path);
}

int fstatat(int directory, const char *path, struct stat *info, int flags) {
  REAL(fstatat_fn, fstatat);
  if (at_fails(directory, path, flags)) return fails();
  return real_fstatat(directory, path, info, flags);
}

int fstatat64(int directory, const char *path, struct stat64 *info, int flags) {
  REAL(fstatat64_fn, fstatat64);
  if (at_fails(directory, path, flags)) return fails();
  return real_fstatat64(directory, path, info, flags);
}

/* ---- Writing ------------------------------------------------------------ */

/* How many of `count` bytes at `position` are written; -1 when none may be
 * (errno set). */
static ssize_t writable(unsigned long long position, size_t count) {
  if (count == 0 || position + count <= config.offset) return (ssize_t)count;
  if (position >= config.offset) return fails();
  return (ssize_t)(config.offset - position);
}

ssize_t write(int fd, const void *area, size_t count) {
  REAL(write_fn, write);
  ssize_t allowed;
  if (!fd_fails(FAULT_WRITE, fd)) return real_write(fd, area, count);
  allowed = writable(current_position(fd), count);
  return allowed < 0 ? -1 : real_write(fd, area, (size_t)allowed);
}

ssize_t writev(int fd, const struct iovec *parts, int count) {
  REAL(writev_fn, writev);
  size_t total = 0;
  ssize_t allowed;
  ssize_t written = 0;
  int i;
  if (!fd_fails(FAULT_WRITE, fd)) return real_writev(fd, parts, count);
  for (i = 0; i < count; ++i) total += parts[i].iov_len;
  allowed = writable(current_position(fd), total);
  if (allowed < 0) return -1;
  if ((size_t)allowed == total) return real_writev(fd, parts, count);
  /* The part before the offset goes out as a short write. */
  for (i = 0; i < count && written < allowed; ++i) {
    size_t length = parts[i].iov_len;
    ssize_t done;
    if ((size_t)(allowed - written) < length)
      length = (size_t)(allowed - written);
    done = write(fd, parts[i].iov_base, length);
    if (done < 0) return written > 0 ? written : -1;
    written += done;
  }
  return written;
}

/* A stream opened for the fault path: its bytes go to the real stream until
 * the offset, then every write fails. */
struct failing_stream {
  FILE *real;
  unsigned long long position;
};

static ssize_t stream_write(void *cookie, const char *area, size_t count) {
  struct failing_stream *stream = cookie;
  ssize_t allowed = writable(stream->position, count);
  if (allowed <= 0) return allowed < 0 ? -1 : 0;
  allowed = (ssize_t)fwrite(area, 1, (size_t)allowed, stream->real);
  stream->position += (unsigned long long)allowed;
  return allowed;
}

static int stream_close(void *cookie) {
  struct failing_stream *stream = cookie;
  int result = fclose(stream->real);
  free(stream);
  return result;
}

static FILE *open_stream(fopen_fn real_open, const char *path,
                         const char *mode) {
  cookie_io_functions_t functions = {NULL, stream_write, NULL, stream_close};
  struct failing_stream *stream;
  FILE *wrapped;
  if (!may_open(path, 0)) return NULL;
  if (config.op != FAULT_WRITE || !path_matches(path))
    return real_open(path, mode);
  stream = calloc(1, sizeof *stream);
  if (stream == NULL) return NULL;
  stream->real = real_open(path, mode);
  if (stream->real != NULL && fseek(stream->real, 0, SEEK_END) == 0) {
    long end = ftell(stream->real);
    stream->position = end > 0 ? (unsigned long long)end : 0;
  }
  wrapped = stream->real != NULL ? fopencookie(stream, mode, functions) : NULL;
  if (wrapped == NULL) {
    if (stream->real != NULL) fclose(stream->real);
    free(stream);
  }
  return wrapped;
}

FILE *fopen(const char *path, const char *mode) {
  REAL(fopen_fn, fopen);
  return open_stream(real_fopen, path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
  REAL(fopen_fn, fopen64);
  return open_stream(real_fopen64, path, mode);
}
