/* The exported interface of libossivar.so.1 for a host program: the text cipher of encrypted
 * attribute values under the caller's key, and the search of a bitmap file on the screen.
 * Texts are zero-terminated UTF-16, the wire format of the exports, so a caller sizes its
 * buffers in 16-bit characters. The library keeps nothing between calls that changes an
 * answer (the search keeps its connection to the desktop and its screen buffers) and starts no
 * threads. Includable from C (C11) and C++. */
#ifndef OSSIVAR_OSSIVAR_H
#define OSSIVAR_OSSIVAR_H

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

#if defined(OSSIVAR_BUILDING)
#define OSSIVAR_API __attribute__((visibility("default")))
#else
#define OSSIVAR_API
#endif

/* Writes the upper-case hexadecimal ciphertext of the text under the key, with its terminating
 * zero: the text in the ANSI code page (Windows-1252; a character it cannot hold becomes '?'),
 * padded with zero bytes to whole 8-byte blocks, enciphered with Blowfish in ECB mode, each
 * block's two 32-bit halves little-endian. out must hold 2 x (ANSI length rounded up to a
 * multiple of 8) + 1 characters. An empty key, a null text or key, or a failure inside writes
 * only the terminating zero; a null out writes nothing. */
OSSIVAR_API void ts_encode(const char16_t* text, const char16_t* key, char16_t* out);

/* Writes the text that ts_encode enciphered into hex, with its terminating zero. Only "0"-"9"
 * and "A"-"F" are digits: any other character, lower-case letters too, counts as 0. The text
 * ends at its first zero byte. out must hold half the hexadecimal length rounded up to a
 * multiple of 8, plus 1, characters. Empty key, null pointers and failures as for ts_encode. */
OSSIVAR_API void ts_decode(const char16_t* hex, const char16_t* key, char16_t* out);

/* Looks for an exact occurrence of the BMP file on the whole primary screen of the desktop that
 * the "desktop" setting names (without one: x11 when $DISPLAY is set, else the simulated
 * desktop). On a match the x and the y of its top-left pixel are written as decimal texts into
 * x and y, each a block of exactly 16 characters, zero-filled after the digits; otherwise the
 * buffers are left untouched. Returns non-zero when the file could be loaded as a bitmap (found
 * or not), 0 when it could not (missing, not a BMP, truncated). */
OSSIVAR_API int findbitmap(const char16_t* bmpPath, char16_t* x, char16_t* y);

#ifdef __cplusplus
}
#endif

#endif /* OSSIVAR_OSSIVAR_H */
