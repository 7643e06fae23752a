#!/usr/bin/env python3
"""Prints the initial P-array and S-boxes of the Blowfish cipher as C++ rows.

They are the hexadecimal digits of the fractional part of pi, 8 digits per 32-bit word:
18 words for the P-array, then 4 x 256 words for the S-boxes. The digits are computed here with
Machin's formula in integer arithmetic, so the table in src/core/vars/blowfish.cpp can be checked
against pi itself: scripts/blowfish_pi_digits.py | diff - <(extracted rows).
"""

WORDS = 18 + 4 * 256
BITS = WORDS * 32 + 64  # guard bits against the truncation of the series


def arctan_inverse(x: int, one: int) -> int:
    """atan(1/x) scaled by `one`, by the alternating Taylor series."""
    power = one // x
    total = power
    x2 = x * x
    n = 1
    sign = -1
    while power:
        power //= x2
        n += 2
        total += sign * (power // n)
        sign = -sign
    return total


def main() -> None:
    one = 1 << BITS
    pi = 16 * arctan_inverse(5, one) - 4 * arctan_inverse(239, one)
    fraction = pi - 3 * one
    words = []
    for i in range(WORDS):
        shift = BITS - 32 * (i + 1)
        words.append((fraction >> shift) & 0xFFFFFFFF)
    print("// P-array")
    for i in range(0, 18, 6):
        print("    " + ", ".join(f"0x{w:08X}" for w in words[i:i + 6]) + ",")
    for box in range(4):
        print(f"// S{box + 1}")
        base = 18 + 256 * box
        for i in range(0, 256, 6):
            row = words[base + i:base + min(i + 6, 256)]
            print("    " + ", ".join(f"0x{w:08X}" for w in row) + ",")


if __name__ == "__main__":
    main()
