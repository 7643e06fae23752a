/* A plain C host of libossivar.so.1: it loads the library with dlopen and calls its three
 * exports, as a host program of the suite does.
 *
 *   ossivar_probe LIBRARY selftest FIXTURES   the edge cases below; prints "N passed, N failed"
 *   ossivar_probe LIBRARY cipher              reads lines "encode TEXT KEY" and "decode HEX KEY"
 *                                             from standard input and prints one output each
 *   ossivar_probe LIBRARY findbitmap PATH     prints the result and both 16-character buffers
 *
 * TEXT, KEY, HEX and PATH are given, and outputs printed, as UTF-16 code units of four
 * hexadecimal digits each ("00410042" is "AB"; "-" is the empty text), so that any text
 * crosses the command line. The
 * findbitmap buffers are filled with 0xAAAA before the call, so untouched units show as AAAA.
 * The selftest's findbitmap cases expect the simulated desktop with FIXTURES/screen.scene. */
#include "ossivar/ossivar.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <uchar.h>

static __typeof__(ts_encode)* encode;
static __typeof__(ts_decode)* decode;
static __typeof__(findbitmap)* find;

enum { kBlock = 16, kSentinel = 0xAAAA };

/* ---- UTF-16 helpers ------------------------------------------------------------------- */

static size_t Length16(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

static int Equal16(const char16_t* a, const char16_t* b) {
  size_t n = Length16(a);
  return n == Length16(b) && memcmp(a, b, n * sizeof(char16_t)) == 0;
}

/* An ASCII text widened into a new buffer (freed by the caller). */
static char16_t* Widen(const char* ascii) {
  size_t n = strlen(ascii);
  char16_t* out = malloc((n + 1) * sizeof(char16_t));
  for (size_t i = 0; i <= n; ++i) out[i] = (unsigned char)ascii[i];
  return out;
}

static char16_t* FromUnitHex(const char* hex) {
  size_t n = strlen(hex) / 4;
  char16_t* out = malloc((n + 1) * sizeof(char16_t));
  for (size_t i = 0; i < n; ++i) {
    char unit[5] = {hex[4 * i], hex[4 * i + 1], hex[4 * i + 2], hex[4 * i + 3], 0};
    out[i] = (char16_t)strtoul(unit, NULL, 16);
  }
  out[n] = 0;
  return out;
}

static void PrintUnits(const char16_t* s, size_t n) {
  for (size_t i = 0; i < n; ++i) printf("%04X", (unsigned)s[i]);
}

/* A buffer of n units filled with the sentinel. */
static char16_t* Fresh(size_t n) {
  char16_t* buffer = malloc(n * sizeof(char16_t));
  for (size_t i = 0; i < n; ++i) buffer[i] = kSentinel;
  return buffer;
}

/* ---- the selftest ------------------------------------------------------------------- */

static int g_passed;
static int g_failed;

static void Check(int ok, const char* what) {
  if (ok) {
    ++g_passed;
  } else {
    ++g_failed;
    printf("FAILED: %s\n", what);
  }
}

static int IsUpperHex(const char16_t* s) {
  for (; *s != 0; ++s) {
    if (!((*s >= '0' && *s <= '9') || (*s >= 'A' && *s <= 'F'))) return 0;
  }
  return 1;
}

static void CipherCases(void) {
  const char16_t* key = u"Kestrix key 1";
  char16_t out[256];
  char16_t back[256];

  out[0] = kSentinel;
  encode(u"", key, out);
  Check(out[0] == 0, "an empty text gives an empty output");

  encode(u"ABCDEFGH", key, out);
  Check(Length16(out) == 16 && IsUpperHex(out), "8 bytes give 16 upper-case hexadecimal digits");
  encode(u"ABCDEFGHI", key, out);
  Check(Length16(out) == 32 && IsUpperHex(out), "9 bytes give 32 digits");

  encode(u"same8bytsame8byt", key, out);
  Check(Length16(out) == 32 && memcmp(out, out + 16, 16 * sizeof(char16_t)) == 0,
        "equal 8-byte blocks give equal hexadecimal groups");
  encode(u"same8bytsame8byt", key, back);
  Check(Equal16(out, back), "the same text and key give the same ciphertext on every call");

  const char16_t* accented = u"Gr\u00FC\u00DFe \u00E9\u20AC 100";
  encode(accented, key, out);
  Check(Length16(out) == 32, "one ANSI byte per character of the code page");
  decode(out, key, back);
  Check(Equal16(back, accented), "a text with \u00E9 and \u20AC comes back from encode and decode");

  char16_t expected[64];
  encode(u"a?b\u00E9", key, expected);
  encode(u"a\u4E2Db\u00E9", key, out);
  Check(Equal16(out, expected), "a character outside the code page is enciphered as '?'");
  decode(out, key, back);
  Check(Equal16(back, u"a?b\u00E9"), "and deciphered as '?'");

  /* Lower-case letters count as 0, so the lower-cased ciphertext deciphers to other bytes. */
  const char16_t* plain = u"lower-case hex";
  encode(plain, key, out);
  int letters = 0;
  for (char16_t* p = out; *p != 0; ++p) {
    if (*p >= 'A' && *p <= 'F') {
      *p = (char16_t)(*p - 'A' + 'a');
      letters = 1;
    }
  }
  decode(out, key, back);
  Check(letters && !Equal16(back, plain), "lower-case hexadecimal does not decode to the text");

  encode(u"secret", u"right key", out);
  decode(out, u"wrong key", back);
  Check(!Equal16(back, u"secret"), "a wrong key does not give the text back");
}

static void RobustnessCases(void) {
  const char16_t* key = u"k";
  char16_t out[64];

  out[0] = kSentinel;
  out[1] = kSentinel;
  encode(u"text", u"", out);
  Check(out[0] == 0 && out[1] == kSentinel, "ts_encode with an empty key writes just the terminator");
  out[0] = kSentinel;
  decode(u"00112233", u"", out);
  Check(out[0] == 0 && out[1] == kSentinel, "ts_decode with an empty key writes just the terminator");

  out[0] = kSentinel;
  encode(NULL, key, out);
  Check(out[0] == 0, "ts_encode of a null text writes the terminator");
  out[0] = kSentinel;
  decode(u"00", NULL, out);
  Check(out[0] == 0, "ts_decode with a null key writes the terminator");
  encode(u"text", key, NULL);
  decode(u"00", key, NULL);
  Check(1, "a null output buffer is not written");

  /* 100 kB of text: far past any fixed work area. */
  enum { kLong = 100000 };
  char16_t* text = malloc((kLong + 1) * sizeof(char16_t));
  for (size_t i = 0; i < kLong; ++i) text[i] = (char16_t)('a' + i % 26);
  text[kLong] = 0;
  char16_t* hex = Fresh(2 * kLong + 2);
  char16_t* back = Fresh(kLong + 9);
  encode(text, key, hex);
  Check(Length16(hex) == 2 * kLong, "a 100 kB text is enciphered whole");
  Check(hex[2 * kLong + 1] == kSentinel, "and nothing is written past its terminator");
  decode(hex, key, back);
  Check(Equal16(back, text), "and deciphered whole");

  /* An odd hexadecimal text: the last digit pairs with the terminating zero. */
  char16_t even[64];
  encode(u"odd digits", key, out);
  size_t n = Length16(out);
  memcpy(even, out, (n + 1) * sizeof(char16_t));
  even[n - 1] = '0';
  out[n - 1] = 0;
  char16_t fromOdd[64];
  char16_t fromEven[64];
  decode(out, key, fromOdd);
  decode(even, key, fromEven);
  Check(Equal16(fromOdd, fromEven), "an odd last digit is the high half of a last byte");
  free(text);
  free(hex);
  free(back);
}

/* Runs findbitmap on FIXTURES/name with sentinel-filled buffers. */
static int FindIn(const char* fixtures, const char* name, char16_t* x, char16_t* y) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", fixtures, name);
  char16_t* wide = Widen(path);
  for (size_t i = 0; i < kBlock; ++i) x[i] = y[i] = kSentinel;
  int result = find(wide, x, y);
  free(wide);
  return result;
}

static int Untouched(const char16_t* block) {
  for (size_t i = 0; i < kBlock; ++i) {
    if (block[i] != kSentinel) return 0;
  }
  return 1;
}

/* The whole 16-character block: the digits, then zeros. */
static int BlockIs(const char16_t* block, const char* digits) {
  for (size_t i = 0; i < kBlock; ++i) {
    char16_t want = i < strlen(digits) ? (char16_t)digits[i] : 0;
    if (block[i] != want) return 0;
  }
  return 1;
}

static void SearchCases(const char* fixtures) {
  char16_t x[kBlock];
  char16_t y[kBlock];

  int result = FindIn(fixtures, "needle.bmp", x, y);
  Check(result != 0, "a bitmap on the screen returns non-zero");
  Check(BlockIs(x, "200") && BlockIs(y, "120"),
        "its top-left pixel's position is written as zero-filled decimal blocks");

  result = FindIn(fixtures, "absent.bmp", x, y);
  Check(result != 0 && Untouched(x) && Untouched(y),
        "a bitmap not on the screen returns non-zero and leaves the buffers untouched");

  result = FindIn(fixtures, "large.bmp", x, y);
  Check(result != 0 && Untouched(x) && Untouched(y), "a bitmap larger than the screen is not found");

  result = FindIn(fixtures, "not_a_bitmap.bmp", x, y);
  Check(result == 0 && Untouched(x) && Untouched(y), "a file that is not a BMP returns 0");

  result = FindIn(fixtures, "truncated.bmp", x, y);
  Check(result == 0 && Untouched(x) && Untouched(y),
        "a truncated BMP returns 0 and leaves the buffers untouched");

  result = FindIn(fixtures, "no_such_file.bmp", x, y);
  Check(result == 0 && Untouched(x) && Untouched(y), "a missing file returns 0");

  Check(find(NULL, x, y) == 0 && Untouched(x), "a null path returns 0");
}

/* ---- main ----------------------------------------------------------------------------- */

static int Usage(void) {
  fprintf(stderr, "usage: ossivar_probe LIBRARY selftest FIXTURES | cipher | findbitmap PATH\n");
  return 64;
}

/* Answers "encode TEXT KEY" and "decode HEX KEY" lines until the end of the input. */
static int CipherRequests(void) {
  static char line[1 << 20];
  static char mode[16];
  static char input[sizeof line];
  static char key[sizeof line];
  while (fgets(line, sizeof line, stdin) != NULL) {
    if (sscanf(line, "%15s %s %s", mode, input, key) != 3) return Usage();
    char16_t* text = FromUnitHex(strcmp(input, "-") == 0 ? "" : input);
    char16_t* wideKey = FromUnitHex(strcmp(key, "-") == 0 ? "" : key);
    size_t n = Length16(text);
    char16_t* out = Fresh(4 * n + 17);
    (strcmp(mode, "encode") == 0 ? encode : decode)(text, wideKey, out);
    PrintUnits(out, Length16(out));
    printf("\n");
    free(text);
    free(wideKey);
    free(out);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 2;
  }
  encode = (__typeof__(encode))dlsym(library, "ts_encode");
  decode = (__typeof__(decode))dlsym(library, "ts_decode");
  find = (__typeof__(find))dlsym(library, "findbitmap");
  if (encode == NULL || decode == NULL || find == NULL) {
    fprintf(stderr, "%s lacks an export\n", argv[1]);
    return 2;
  }

  const char* mode = argv[2];
  if (strcmp(mode, "selftest") == 0) {
    if (argc != 4) return Usage();
    CipherCases();
    RobustnessCases();
    SearchCases(argv[3]);
    printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
  }
  if (strcmp(mode, "cipher") == 0) return CipherRequests();
  if (strcmp(mode, "findbitmap") == 0) {
    if (argc != 4) return Usage();
    char16_t* path = FromUnitHex(argv[3]);
    char16_t x[kBlock];
    char16_t y[kBlock];
    for (size_t i = 0; i < kBlock; ++i) x[i] = y[i] = kSentinel;
    int result = find(path, x, y);
    printf("%d ", result);
    PrintUnits(x, kBlock);
    printf(" ");
    PrintUnits(y, kBlock);
    printf("\n");
    free(path);
    return 0;
  }
  return Usage();
}
