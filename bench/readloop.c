/* The cached read() limit: reads each file named on the command line to its
   end through one buffer of the given size, and does nothing else. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: readloop BYTES FILE...\n");
    return 2;
  }
  const size_t size = (size_t)strtoul(argv[1], NULL, 10);
  char* buffer = malloc(size);
  if (buffer == NULL) return 1;
  for (int i = 2; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY);
    if (fd < 0) {
      perror(argv[i]);
      return 1;
    }
    while (read(fd, buffer, size) > 0) {
    }
    close(fd);
  }
  free(buffer);
  return 0;
}
