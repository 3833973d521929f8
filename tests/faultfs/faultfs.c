// A small FUSE file system that serves a tree described by a text file, with
// faults the kernel's real read paths pass on to the tool: an I/O error on a
// byte range, data that ends before the file's size, reads that answer only
// a few bytes at a time, directories and files that fail to open, names
// longer than other file systems allow, uncached reads refused, and pages
// kept in the kernel's cache while the bytes behind them change.
//
// Written in C against libfuse3 so that CMake builds it with the tests and
// no interpreter or extra module is needed to run them.
//
// Usage: quorv_faultfs TREEFILE MOUNTPOINT [fuse options...]
// It returns once the tree is mounted and serves it, single-threaded, from
// the background until unmounted; with "-f" it stays in the foreground.
// Paths in TREEFILE should be absolute: the server leaves its folder.
//
// TREEFILE, one entry a line; "#" starts a comment line:
//   option direct_io      every file is opened with direct I/O (no page
//                         cache: each read() reaches this process as asked)
//   option threads        requests are served by several threads, so that a
//                         read that hangs holds up nothing else
//   dir NAME [opendir=ERRNO] [link=TARGET armed=HOSTPATH]
//   file NAME [size=N] [source=HOSTPATH] [mtime=SECONDS] [direct]
//             [fail=FROM-TO] [errno=ERRNO] [end=N] [most=N] [open=ERRNO]
//             [odirect=ERRNO] [dread=ERRNO] [keep] [armed=HOSTPATH]
//             [hang=HOSTPATH] [arm=HOSTPATH]
// NAME is the path below the mount point with "/" between parts; "%XX" gives
// any byte (so "%20" is a space). Parent directories are made as needed.
// A file's bytes are those of HOSTPATH, or else byte i is
// 'a' + (i * 7 + i / 251) % 26, the tests' fixed pattern. size defaults to
// HOSTPATH's size. Faults:
//   fail=FROM-TO  a read that touches bytes FROM..TO-1 fails with errno
//                 (default EIO)
//   end=N         reads return nothing at or past offset N
//   most=N        a read returns at most N bytes (with direct I/O; through
//                 the page cache the kernel takes a short answer for the end
//                 of the file)
//   open=ERRNO    opening the file fails
//   opendir=ERRNO listing the directory fails
//   link=TARGET   while the directory's armed=HOSTPATH exists, its name is
//                 a symbolic link to TARGET instead (what is below it is
//                 still there for whoever holds the directory open): a
//                 folder swapped for a link while it is read
//   arm=HOSTPATH  the first read of the file creates HOSTPATH, so that a
//                 change comes at a chosen read
//   odirect=ERRNO an open that asks for O_DIRECT fails
//   dread=ERRNO   a read made while the file is open with O_DIRECT fails
//                 (the kernel passes the file's flags with each read)
//   armed=HOSTPATH  the file's faults apply only while HOSTPATH exists, so
//                 a test can read it whole first and damage it later
//   hang=HOSTPATH a read does not return until HOSTPATH exists (a minute
//                 at most, so that a test that failed still unmounts); the
//                 first one creates HOSTPATH.reading as it starts waiting,
//                 to tell the test that the tool has got there
// And one that is no fault but lets a test show where bytes come from:
//   keep          the kernel keeps the file's pages from one open to the
//                 next (keep_cache), so reads it answers from its cache may
//                 hold bytes the source no longer has
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kDirectory, kFile };

struct Node {
  char* path;  // below the mount point, without a leading "/"; "" is the root
  int parent;  // index, -1 for the root
  int kind;
  uint64_t size;
  int64_t mtime;
  char* source;
  int directIo;
  uint64_t failFrom, failTo;  // failTo == 0: no failing range
  int failErrno;
  uint64_t end;  // 0: data to the size
  int hasEnd;
  uint32_t most;  // 0: no limit
  int openErrno;
  int opendirErrno;
  int directOpenErrno;
  int directReadErrno;
  int keepCache;
  char* armed;  // NULL: the faults always apply
  char* hang;   // NULL: reads answer at once
  char* link;   // directories: the link it becomes while armed
  char* arm;    // files: made at the first read
};

static struct Node* g_nodes;
static int g_nodeCount;
static int g_allDirectIo;
static int g_threads;

static void die(const char* what, const char* detail) {
  fprintf(stderr, "quorv_faultfs: %s%s%s\n", what, detail ? ": " : "",
          detail ? detail : "");
  exit(2);
}

static int find_node(const char* path) {
  while (*path == '/') ++path;
  for (int i = 0; i < g_nodeCount; ++i) {
    if (strcmp(g_nodes[i].path, path) == 0) return i;
  }
  return -1;
}

static int add_node(const char* path, int kind);

// The index of the directory holding `path`, made when missing.
static int parent_of(const char* path) {
  const char* slash = strrchr(path, '/');
  if (slash == NULL) return 0;
  char* parent = strndup(path, (size_t)(slash - path));
  int index = find_node(parent);
  if (index < 0) index = add_node(parent, kDirectory);
  if (g_nodes[index].kind != kDirectory) die("not a directory", parent);
  free(parent);
  return index;
}

static int add_node(const char* path, int kind) {
  if (find_node(path) >= 0) die("listed twice", path);
  const int parent = path[0] == '\0' ? -1 : parent_of(path);
  g_nodes = realloc(g_nodes, sizeof(*g_nodes) * (size_t)(g_nodeCount + 1));
  if (g_nodes == NULL) die("out of memory", NULL);
  struct Node* node = &g_nodes[g_nodeCount];
  memset(node, 0, sizeof(*node));
  node->path = strdup(path);
  node->parent = parent;
  node->kind = kind;
  node->mtime = 1700000000;
  node->failErrno = EIO;
  return g_nodeCount++;
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" to its byte, in place.
static void decode_name(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    if (in[0] == '%' && hex_digit(in[1]) >= 0 && hex_digit(in[2]) >= 0) {
      *out++ = (char)(hex_digit(in[1]) * 16 + hex_digit(in[2]));
      in += 2;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
}

static uint64_t number(const char* text, const char* line) {
  char* end = NULL;
  errno = 0;
  const unsigned long long value = strtoull(text, &end, 10);
  if (errno != 0 || end == text || (*end != '\0' && *end != '-')) {
    die("bad number in", line);
  }
  return value;
}

static void apply_setting(struct Node* node, char* word, const char* line) {
  char* equals = strchr(word, '=');
  if (equals == NULL) {
    if (strcmp(word, "direct") == 0 && node->kind == kFile) {
      node->directIo = 1;
      return;
    }
    if (strcmp(word, "keep") == 0 && node->kind == kFile) {
      node->keepCache = 1;
      return;
    }
    die("unknown word in", line);
  }
  *equals = '\0';
  const char* value = equals + 1;
  if (node->kind == kDirectory) {
    if (strcmp(word, "opendir") == 0) {
      node->opendirErrno = (int)number(value, line);
    } else if (strcmp(word, "link") == 0) {
      node->link = strdup(value);
    } else if (strcmp(word, "armed") == 0) {
      node->armed = strdup(value);
    } else {
      die("unknown directory setting", line);
    }
  } else if (strcmp(word, "arm") == 0) {
    node->arm = strdup(value);
  } else if (strcmp(word, "size") == 0) {
    node->size = number(value, line);
  } else if (strcmp(word, "source") == 0) {
    node->source = strdup(value);
    struct stat info;
    if (stat(value, &info) != 0) die("cannot stat source", value);
    node->size = (uint64_t)info.st_size;
    node->mtime = info.st_mtim.tv_sec;
  } else if (strcmp(word, "mtime") == 0) {
    node->mtime = (int64_t)number(value, line);
  } else if (strcmp(word, "fail") == 0) {
    const char* dash = strchr(value, '-');
    if (dash == NULL) die("fail needs FROM-TO in", line);
    node->failFrom = number(value, line);
    node->failTo = number(dash + 1, line);
    if (node->failTo <= node->failFrom) die("empty fail range in", line);
  } else if (strcmp(word, "errno") == 0) {
    node->failErrno = (int)number(value, line);
  } else if (strcmp(word, "end") == 0) {
    node->end = number(value, line);
    node->hasEnd = 1;
  } else if (strcmp(word, "most") == 0) {
    node->most = (uint32_t)number(value, line);
    if (node->most == 0) die("most must be above 0 in", line);
  } else if (strcmp(word, "open") == 0) {
    node->openErrno = (int)number(value, line);
  } else if (strcmp(word, "odirect") == 0) {
    node->directOpenErrno = (int)number(value, line);
  } else if (strcmp(word, "dread") == 0) {
    node->directReadErrno = (int)number(value, line);
  } else if (strcmp(word, "armed") == 0) {
    node->armed = strdup(value);
  } else if (strcmp(word, "hang") == 0) {
    node->hang = strdup(value);
  } else {
    die("unknown file setting in", line);
  }
}

static void load_tree(const char* treeFile) {
  FILE* file = fopen(treeFile, "r");
  if (file == NULL) die("cannot open", treeFile);
  add_node("", kDirectory);
  char* line = NULL;
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&line, &capacity, file)) >= 0) {
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
    char* copy = strdup(line);
    char* save = NULL;
    char* kind = strtok_r(line, " \t", &save);
    if (kind == NULL || kind[0] == '#') {
      free(copy);
      continue;
    }
    if (strcmp(kind, "option") == 0) {
      const char* what = strtok_r(NULL, " \t", &save);
      if (what != NULL && strcmp(what, "direct_io") == 0) {
        g_allDirectIo = 1;
      } else if (what != NULL && strcmp(what, "threads") == 0) {
        g_threads = 1;
      } else {
        die("unknown option in", copy);
      }
      free(copy);
      continue;
    }
    char* name = strtok_r(NULL, " \t", &save);
    if (name == NULL) die("missing name in", copy);
    decode_name(name);
    while (*name == '/') ++name;
    int index;
    if (strcmp(kind, "dir") == 0) {
      index = add_node(name, kDirectory);
    } else if (strcmp(kind, "file") == 0) {
      index = add_node(name, kFile);
    } else {
      die("unknown kind in", copy);
    }
    for (char* word = strtok_r(NULL, " \t", &save); word != NULL;
         word = strtok_r(NULL, " \t", &save)) {
      apply_setting(&g_nodes[index], word, copy);
    }
    free(copy);
  }
  free(line);
  fclose(file);
}

static void* fs_init(struct fuse_conn_info* connection,
                     struct fuse_config* config) {
  (void)connection;
  // The kernel asks again every time, so each run sees the tree as listed.
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  return NULL;
}

static int faults_apply(const struct Node* node);

// A directory that is a symbolic link now.
static int is_link_now(const struct Node* node) {
  return node->kind == kDirectory && node->link != NULL &&
         node->armed != NULL && faults_apply(node);
}

static int fs_getattr(const char* path, struct stat* info,
                      struct fuse_file_info* file) {
  (void)file;
  const int index = find_node(path);
  if (index < 0) return -ENOENT;
  const struct Node* node = &g_nodes[index];
  memset(info, 0, sizeof(*info));
  info->st_ino = (ino_t)index + 1;
  info->st_uid = getuid();
  info->st_gid = getgid();
  info->st_mtim.tv_sec = node->mtime;
  info->st_atim = info->st_mtim;
  info->st_ctim = info->st_mtim;
  if (is_link_now(node)) {
    info->st_mode = S_IFLNK | 0777;
    info->st_nlink = 1;
    info->st_size = (off_t)strlen(node->link);
  } else if (node->kind == kDirectory) {
    info->st_mode = S_IFDIR | 0755;
    info->st_nlink = 2;
  } else {
    info->st_mode = S_IFREG | 0644;
    info->st_nlink = 1;
    info->st_size = (off_t)node->size;
    info->st_blocks = (blkcnt_t)((node->size + 511) / 512);
  }
  return 0;
}

static int fs_readlink(const char* path, char* buffer, size_t size) {
  const int index = find_node(path);
  if (index < 0) return -ENOENT;
  if (!is_link_now(&g_nodes[index])) return -EINVAL;
  snprintf(buffer, size, "%s", g_nodes[index].link);
  return 0;
}

static int fs_opendir(const char* path, struct fuse_file_info* file) {
  (void)file;
  const int index = find_node(path);
  if (index < 0) return -ENOENT;
  if (g_nodes[index].kind != kDirectory) return -ENOTDIR;
  return g_nodes[index].opendirErrno != 0 ? -g_nodes[index].opendirErrno : 0;
}

static int fs_readdir(const char* path, void* buffer, fuse_fill_dir_t fill,
                      off_t offset, struct fuse_file_info* file,
                      enum fuse_readdir_flags flags) {
  (void)offset;
  (void)file;
  (void)flags;
  const int index = find_node(path);
  if (index < 0) return -ENOENT;
  if (g_nodes[index].opendirErrno != 0) return -g_nodes[index].opendirErrno;
  fill(buffer, ".", NULL, 0, 0);
  fill(buffer, "..", NULL, 0, 0);
  for (int i = 0; i < g_nodeCount; ++i) {
    if (g_nodes[i].parent != index) continue;
    const char* slash = strrchr(g_nodes[i].path, '/');
    fill(buffer, slash ? slash + 1 : g_nodes[i].path, NULL, 0, 0);
  }
  return 0;
}

static int faults_apply(const struct Node* node) {
  return node->armed == NULL || access(node->armed, F_OK) == 0;
}

static int fs_open(const char* path, struct fuse_file_info* file) {
  const int index = find_node(path);
  if (index < 0) return -ENOENT;
  const struct Node* node = &g_nodes[index];
  if (node->kind != kFile) return -EISDIR;
  if ((file->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  if (faults_apply(node)) {
    if (node->openErrno != 0) return -node->openErrno;
    if (node->directOpenErrno != 0 && (file->flags & O_DIRECT) != 0) {
      return -node->directOpenErrno;
    }
  }
  file->direct_io = (g_allDirectIo || node->directIo) ? 1 : 0;
  // Otherwise each open starts with an empty page cache.
  file->keep_cache = node->keepCache ? 1 : 0;
  file->fh = (uint64_t)index;
  return 0;
}

// Waits until the node's release file exists, or the folder that would
// hold it is gone (the test has cleaned up), or a minute has passed.
static void hang_read(const struct Node* node) {
  char* reading = NULL;
  if (asprintf(&reading, "%s.reading", node->hang) < 0)
    die("out of memory", NULL);
  const int marker = open(reading, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (marker >= 0) close(marker);
  free(reading);
  char* folder = strdup(node->hang);
  if (folder == NULL) die("out of memory", NULL);
  char* slash = strrchr(folder, '/');
  if (slash != NULL) *slash = '\0';
  for (int waited = 0; waited < 60 * 100 && access(node->hang, F_OK) != 0 &&
                       (slash == NULL || access(folder, F_OK) == 0);
       ++waited) {
    usleep(10 * 1000);
  }
  free(folder);
}

static int fs_read(const char* path, char* buffer, size_t size, off_t offset,
                   struct fuse_file_info* file) {
  (void)path;
  const struct Node* node = &g_nodes[file->fh];
  if (node->hang != NULL) hang_read(node);
  if (node->arm != NULL) {
    const int made = open(node->arm, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (made >= 0) close(made);
  }
  const uint64_t from = (uint64_t)offset;
  const int faults = faults_apply(node);
  if (faults && node->directReadErrno != 0 && (file->flags & O_DIRECT) != 0) {
    return -node->directReadErrno;
  }
  if (faults && node->failTo != 0 && from < node->failTo &&
      from + size > node->failFrom) {
    return -node->failErrno;
  }
  uint64_t limit = node->size;
  if (faults && node->hasEnd && node->end < limit) limit = node->end;
  if (from >= limit) return 0;
  uint64_t count = limit - from;
  if (count > size) count = size;
  if (faults && node->most != 0 && count > node->most) count = node->most;
  if (node->source != NULL) {
    const int fd = open(node->source, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    const ssize_t got = pread(fd, buffer, (size_t)count, offset);
    const int error = errno;
    close(fd);
    return got < 0 ? -error : (int)got;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = from + i;
    buffer[i] = (char)('a' + (at * 7 + at / 251) % 26);
  }
  return (int)count;
}

static int fs_statfs(const char* path, struct statvfs* volume) {
  (void)path;
  memset(volume, 0, sizeof(*volume));
  volume->f_bsize = 4096;
  volume->f_frsize = 4096;
  volume->f_namemax = 1024;
  return 0;
}

static const struct fuse_operations kOperations = {
    .getattr = fs_getattr,
    .readlink = fs_readlink,
    .open = fs_open,
    .read = fs_read,
    .statfs = fs_statfs,
    .opendir = fs_opendir,
    .readdir = fs_readdir,
    .init = fs_init,
};

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr,
            "usage: quorv_faultfs TREEFILE MOUNTPOINT [fuse options...]\n");
    return 2;
  }
  load_tree(argv[1]);
  // fuse_main gets: program, mount point, single-threaded unless asked, then
  // the caller's own options.
  char** fuseArgs = calloc((size_t)argc + 2, sizeof(char*));
  if (fuseArgs == NULL) die("out of memory", NULL);
  int count = 0;
  fuseArgs[count++] = argv[0];
  fuseArgs[count++] = argv[2];
  if (!g_threads) fuseArgs[count++] = "-s";
  for (int i = 3; i < argc; ++i) fuseArgs[count++] = argv[i];
  const int status = fuse_main(count, fuseArgs, &kOperations, NULL);
  free(fuseArgs);
  return status;
}
