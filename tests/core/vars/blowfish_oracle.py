#!/usr/bin/env python3
"""Oracle for the encrypted-value tests: random key/text pairs enciphered by python3-cryptography.

Usage: blowfish_oracle.py COUNT SEED
Prints COUNT lines "KEYHEX PLAINHEX CIPHERHEX" (upper-case hex). The key is 4 to 56 printable
ASCII bytes, the plain text 1 to 120 bytes without zero bytes; the cipher text is the plain text
padded with zero bytes to a multiple of 8, enciphered in ECB mode with each block's two 32-bit
halves little-endian. The library's Blowfish is big-endian, so every 4-byte word is reversed
before and after its ECB pass.
"""

import random
import sys
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    try:
        from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
    except ImportError:
        from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
    from cryptography.hazmat.primitives.ciphers import Cipher, modes


def swap_words(data: bytes) -> bytes:
    return b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))


def encipher(key: bytes, plain: bytes) -> bytes:
    padded = plain + b"\0" * (-len(plain) % 8)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        encryptor = Cipher(Blowfish(key), modes.ECB()).encryptor()
    return swap_words(encryptor.update(swap_words(padded)) + encryptor.finalize())


def main() -> None:
    count, seed = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    for _ in range(count):
        key = bytes(rng.randint(0x21, 0x7E) for _ in range(rng.randint(4, 56)))
        plain = bytes(rng.randint(1, 255) for _ in range(rng.randint(1, 120)))
        print(key.hex().upper(), plain.hex().upper(), encipher(key, plain).hex().upper())


if __name__ == "__main__":
    main()
