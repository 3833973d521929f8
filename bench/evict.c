/* Drops files from the page cache and tells how much of each is left there:
   writes back, advises POSIX_FADV_DONTNEED, then counts resident pages with
   mincore. Prints "resident PAGES of TOTAL" per file; exits 1 when any page
   is left. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static int evict(const char* path) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) {
    perror(path);
    return -1;
  }
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  struct stat info;
  long resident = -1;
  long total = 0;
  if (fstat(fd, &info) == 0 && info.st_size > 0) {
    const long page = sysconf(_SC_PAGESIZE);
    const size_t length = (size_t)info.st_size;
    total = (long)((length + (size_t)page - 1) / (size_t)page);
    void* map = mmap(NULL, length, PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      unsigned char flags[4096];
      resident = 0;
      /* In slices, so that a large file needs no large vector. */
      for (size_t at = 0; at < length; at += sizeof flags * (size_t)page) {
        size_t slice = length - at;
        if (slice > sizeof flags * (size_t)page) {
          slice = sizeof flags * (size_t)page;
        }
        if (mincore((char*)map + at, slice, flags) != 0) {
          resident = -1;
          break;
        }
        for (size_t i = 0; i < (slice + (size_t)page - 1) / (size_t)page; ++i) {
          resident += flags[i] & 1;
        }
      }
      munmap(map, length);
    }
  }
  close(fd);
  printf("%s: resident %ld of %ld pages\n", path, resident, total);
  return resident == 0 || total == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    if (evict(argv[i]) != 0) status = 1;
  }
  return status;
}
