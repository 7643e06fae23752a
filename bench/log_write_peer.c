/* The log's peer: writes the lines of a file (each ending in CR LF) to another file opened for
 * appending, one write() a line, as a log that puts every line in its file as it is written
 * must at least do. The input is read into memory first; only the writes are timed, in the
 * process's CPU time. Prints the number of lines written and the seconds they took.
 * Usage: log_write_peer LINES OUTPUT */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double CpuSeconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: log_write_peer LINES OUTPUT\n");
    return 64;
  }
  FILE* in = fopen(argv[1], "rb");
  if (in == NULL) return 1;
  size_t size = 0, room = 1 << 20;
  char* text = malloc(room);
  for (size_t got; text != NULL && (got = fread(text + size, 1, room - size, in)) > 0;) {
    size += got;
    if (size == room) text = realloc(text, room *= 2);
  }
  fclose(in);
  if (text == NULL) return 1;
  const int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 1;
  long lines = 0;
  const double start = CpuSeconds();
  for (size_t from = 0; from < size;) {
    const char* end = memchr(text + from, '\n', size - from);
    const size_t length = end == NULL ? size - from : (size_t)(end - (text + from)) + 1;
    if (write(fd, text + from, length) != (ssize_t)length) return 1;
    from += length;
    ++lines;
  }
  const double spent = CpuSeconds() - start;
  close(fd);
  free(text);
  printf("%ld %.6f\n", lines, spent);
  return 0;
}
