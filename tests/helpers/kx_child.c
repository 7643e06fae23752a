/* A child program for the process tests. Its arguments are a small script of steps, done in
 * order:
 *   argv            print every argument after the program name, one per line, as "[arg]"
 *   cwd             print the current folder
 *   env NAME        print the variable's value (or "<unset>")
 *   fds             print the open descriptors above 2 ("fds:" and the numbers)
 *   write N         write N bytes of the pattern "0123456789" to standard output
 *   hex HEX         write the bytes of the hexadecimal text to standard output
 *   err TEXT        write the text and a line end to standard error
 *   out TEXT        write the text and a line end to standard output
 *   sleep MS        sleep MS milliseconds
 *   ignore-term     ignore SIGTERM from here on
 *   pidfile FILE    write our process id to FILE
 *   grandchild MS   start a child that keeps our standard handles, sleeps MS ms and writes
 *                   "late" to standard output; we go on at once
 *   exit CODE       end with the exit code
 * Every "argv" stops the script: all following words are arguments to print. */
#define _GNU_SOURCE
#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void sleep_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

static void write_all(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(1, data, size);
    if (n <= 0) exit(3);
    data += n;
    size -= (size_t)n;
  }
}

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* step = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (strcmp(step, "argv") == 0) {
      for (int j = i + 1; j < argc; ++j) printf("[%s]\n", argv[j]);
      fflush(stdout);
      return 0;
    } else if (strcmp(step, "cwd") == 0) {
      char buffer[PATH_MAX];
      printf("%s\n", getcwd(buffer, sizeof buffer) ? buffer : "?");
    } else if (strcmp(step, "env") == 0) {
      const char* found = getenv(value);
      printf("%s\n", found ? found : "<unset>");
      ++i;
    } else if (strcmp(step, "fds") == 0) {
      DIR* dir = opendir("/proc/self/fd");
      int own = dir ? dirfd(dir) : -1;
      printf("fds:");
      struct dirent* entry;
      while (dir && (entry = readdir(dir)) != NULL) {
        int fd = atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd > 2 && fd != own) printf(" %d", fd);
      }
      printf("\n");
      if (dir) closedir(dir);
    } else if (strcmp(step, "write") == 0) {
      fflush(stdout);
      long count = atol(value);
      char chunk[4000];
      for (size_t k = 0; k < sizeof chunk; ++k) chunk[k] = (char)('0' + k % 10);
      for (long done = 0; done < count;) {
        long piece = count - done < (long)sizeof chunk ? count - done : (long)sizeof chunk;
        /* Start every piece at the pattern's place so the whole output is one pattern. */
        write_all(chunk + 0, (size_t)piece);
        done += piece;
      }
      ++i;
    } else if (strcmp(step, "hex") == 0) {
      fflush(stdout);
      size_t length = strlen(value) / 2;
      char* bytes = malloc(length + 1);
      for (size_t k = 0; k < length; ++k) bytes[k] = (char)(hexval(value[2 * k]) * 16 + hexval(value[2 * k + 1]));
      write_all(bytes, length);
      free(bytes);
      ++i;
    } else if (strcmp(step, "err") == 0) {
      fflush(stdout);
      fprintf(stderr, "%s\n", value);
      fflush(stderr);
      ++i;
    } else if (strcmp(step, "out") == 0) {
      printf("%s\n", value);
      fflush(stdout);
      ++i;
    } else if (strcmp(step, "sleep") == 0) {
      fflush(stdout);
      sleep_ms(atol(value));
      ++i;
    } else if (strcmp(step, "ignore-term") == 0) {
      signal(SIGTERM, SIG_IGN);
    } else if (strcmp(step, "pidfile") == 0) {
      FILE* file = fopen(value, "w");
      if (file) {
        fprintf(file, "%d\n", (int)getpid());
        fclose(file);
      }
      ++i;
    } else if (strcmp(step, "grandchild") == 0) {
      fflush(stdout);
      long ms = atol(value);
      if (fork() == 0) {
        sleep_ms(ms);
        printf("late\n");
        fflush(stdout);
        _exit(0);
      }
      ++i;
    } else if (strcmp(step, "exit") == 0) {
      fflush(stdout);
      return atoi(value);
    } else {
      fprintf(stderr, "kx_child: unknown step %s\n", step);
      return 2;
    }
  }
  fflush(stdout);
  return 0;
}
