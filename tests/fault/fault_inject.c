/*
 * Fault injection for the end-to-end tests: an LD_PRELOAD library that makes
 * one chosen operation on one chosen path fail, so that read errors, files
 * that vanish and unreadable directories can be shown without broken disks.
 *
 * Driven by the environment of the process it is loaded into:
 *
 *   QUORV_FAULT_PATH    the path whose operations fail: the exact text the
 *                       program passes, or a suffix of it ("/bad.bin");
 *                       trailing slashes do not count. Without it the
 *                       library does nothing.
 *   QUORV_FAULT_OP      what fails (default "read"):
 *                         read     read()/pread() of a file opened by that
 *                                  path fail once the read covers the byte at
 *                                  QUORV_FAULT_OFFSET
 *                         eof      the same reads end early: they return only
 *                                  the bytes before QUORV_FAULT_OFFSET, then 0
 *                         open     open()/openat() of that path fail
 *                         opendir  opendir() of that path fails
 *   QUORV_FAULT_OFFSET  byte offset for read and eof (default 0).
 *   QUORV_FAULT_ERRNO   the errno of the failure (default EIO).
 *
 * A further operation (readdir, lseek, fstat, ...) is one more entry in
 * enum fault_op and parse_op(), one more real-function pointer and one more
 * wrapper that asks path_hit() or fd_hit().
 */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum fault_op { FAULT_NONE, FAULT_READ, FAULT_EOF, FAULT_OPEN, FAULT_OPENDIR };

static struct {
  int ready;
  enum fault_op op;
  const char *path;
  size_t path_length;
  unsigned long long offset;
  int error;
} config;

/* Descriptors opened by the fault path, for the read faults. Descriptors at
 * or above the limit are never marked, so they never fail. */
#define FD_LIMIT 4096
static unsigned char marked[FD_LIMIT];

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
typedef off_t (*lseek_fn)(int, off_t, int);
typedef DIR *(*opendir_fn)(const char *);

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
  if (text == NULL || *text == '\0' || strcmp(text, "read") == 0)
    return FAULT_READ;
  if (strcmp(text, "eof") == 0) return FAULT_EOF;
  if (strcmp(text, "open") == 0) return FAULT_OPEN;
  if (strcmp(text, "opendir") == 0) return FAULT_OPENDIR;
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
}

__attribute__((constructor)) static void fault_init(void) { load_config(); }

static int path_hit(enum fault_op op, const char *path) {
  size_t length;
  load_config();
  if (config.op != op || path == NULL) return 0;
  length = trimmed_length(path);
  return length >= config.path_length &&
         memcmp(path + length - config.path_length, config.path,
                config.path_length) == 0;
}

static int is_read_fault(void) {
  return config.op == FAULT_READ || config.op == FAULT_EOF;
}

/* After a successful open: remember (or forget) the descriptor. */
static int track(int fd, const char *path) {
  if (fd >= 0 && fd < FD_LIMIT) {
    load_config();
    marked[fd] = (unsigned char)(is_read_fault() && path_hit(config.op, path));
  }
  return fd;
}

static int fd_hit(int fd) { return fd >= 0 && fd < FD_LIMIT && marked[fd]; }

static int mode_needed(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

/* For a marked descriptor: how many of `count` bytes at `position` may be
 * read, or -1 when the read must fail. */
static ssize_t allowed(unsigned long long position, size_t count) {
  if (count == 0 || position + count <= config.offset) return (ssize_t)count;
  if (config.op == FAULT_READ) {
    errno = config.error;
    return -1;
  }
  return position >= config.offset ? 0 : (ssize_t)(config.offset - position);
}

static unsigned long long current_position(int fd) {
  REAL(lseek_fn, lseek);
  off_t position = real_lseek(fd, 0, SEEK_CUR);
  return position < 0 ? 0 : (unsigned long long)position;
}

/* ---- Opening ------------------------------------------------------------ */

static int fail_open(void) {
  errno = config.error;
  return -1;
}

int open(const char *path, int flags, ...) {
  REAL(open_fn, open);
  mode_t mode = 0;
  if (mode_needed(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  if (path_hit(FAULT_OPEN, path)) return fail_open();
  return track(real_open(path, flags, mode), path);
}

int open64(const char *path, int flags, ...) {
  REAL(open_fn, open64);
  mode_t mode = 0;
  if (mode_needed(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  if (path_hit(FAULT_OPEN, path)) return fail_open();
  return track(real_open64(path, flags, mode), path);
}

int openat(int directory, const char *path, int flags, ...) {
  REAL(openat_fn, openat);
  mode_t mode = 0;
  if (mode_needed(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  if (path_hit(FAULT_OPEN, path)) return fail_open();
  return track(real_openat(directory, path, flags, mode), path);
}

int openat64(int directory, const char *path, int flags, ...) {
  REAL(openat_fn, openat64);
  mode_t mode = 0;
  if (mode_needed(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  if (path_hit(FAULT_OPEN, path)) return fail_open();
  return track(real_openat64(directory, path, flags, mode), path);
}

/* The checked entry points that fortified callers use. */
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int directory, const char *path, int flags);
int __openat64_2(int directory, const char *path, int flags);

int __open_2(const char *path, int flags) {
  REAL(open2_fn, __open_2);
  if (path_hit(FAULT_OPEN, path)) return fail_open();
  return track(real___open_2(path, flags), path);
}

int __open64_2(const char *path, int flags) {
  REAL(open2_fn, __open64_2);
  if (path_hit(FAULT_OPEN, path)) return fail_open();
  return track(real___open64_2(path, flags), path);
}

int __openat_2(int directory, const char *path, int flags) {
  REAL(openat2_fn, __openat_2);
  if (path_hit(FAULT_OPEN, path)) return fail_open();
  return track(real___openat_2(directory, path, flags), path);
}

int __openat64_2(int directory, const char *path, int flags) {
  REAL(openat2_fn, __openat64_2);
  if (path_hit(FAULT_OPEN, path)) return fail_open();
  return track(real___openat64_2(directory, path, flags), path);
}

int close(int fd) {
  REAL(close_fn, close);
  if (fd >= 0 && fd < FD_LIMIT) marked[fd] = 0;
  return real_close(fd);
}

/* A copy of a marked descriptor reads the same file, so it is marked too. */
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

DIR *opendir(const char *path) {
  REAL(opendir_fn, opendir);
  if (path_hit(FAULT_OPENDIR, path)) {
    errno = config.error;
    return NULL;
  }
  return real_opendir(path);
}

/* ---- Reading ------------------------------------------------------------ */

/* Narrows `*count` for a marked descriptor; false when the read must fail
 * (errno set). A read that is left no bytes returns 0, an early end. */
static int narrow(int fd, unsigned long long position, size_t *count) {
  ssize_t length;
  if (!fd_hit(fd)) return 1;
  length = allowed(position, *count);
  if (length < 0) return 0;
  *count = (size_t)length;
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
