#!/usr/bin/env python3
"""libossivar.so.1 from outside: its dynamic symbols (nm), its SONAME (readelf), its ciphertexts
against python3-cryptography and the published Blowfish vectors, and the desktop its search
takes from the settings. Every export is called through the plain C host ossivar_probe.

Usage: ossivar_oracle_test.py PROBE LIBRARY FIXTURES [X_TEST_CLIENT]
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core", "vars"))
from blowfish_oracle import encipher, swap_words  # noqa: E402  (python3-cryptography)

PROBE, LIBRARY, FIXTURES = sys.argv[1:4]
X_CLIENT = sys.argv[4] if len(sys.argv) > 4 else ""
SENTINEL_BLOCK = "AAAA" * 16


def units(text):
    """A text as the probe reads it: UTF-16 code units, four hexadecimal digits each."""
    data = text.encode("utf-16-le")
    return "".join(f"{data[i + 1]:02X}{data[i]:02X}" for i in range(0, len(data), 2))


def from_units(hex_units):
    data = b"".join(bytes([int(hex_units[i + 2:i + 4], 16), int(hex_units[i:i + 2], 16)])
                    for i in range(0, len(hex_units), 4))
    return data.decode("utf-16-le")


def ansi_char(byte):
    """The character that Windows-1252 gives a byte; the five bytes it leaves undefined stand
    for the control characters of the same value."""
    try:
        return bytes([byte]).decode("cp1252")
    except UnicodeDecodeError:
        return chr(byte)


def from_ansi(data):
    return "".join(ansi_char(b) for b in data)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KESTRIX_") and k != "DISPLAY"}
    env["KESTRIX_SETTINGS"] = os.path.join(FIXTURES, "no-settings-file.ini")
    env.update(extra)
    return env


def probe(*args, env=None, requests=None):
    done = subprocess.run([PROBE, LIBRARY, *args], capture_output=True, text=True, timeout=120,
                          env=env or clean_env(), input=requests)
    if done.returncode != 0:
        raise AssertionError(f"probe {args[0]} exited {done.returncode}: {done.stderr}")
    return done.stdout.strip()


def cipher_calls(calls):
    """Runs (export, input, key) calls in one probe process; their outputs, in order."""
    requests = "".join(f"{export} {units(text) or '-'} {units(key) or '-'}\n"
                       for export, text, key in calls)
    outputs = probe("cipher", requests=requests).split("\n")
    if len(outputs) != len(calls):
        raise AssertionError(f"{len(calls)} calls, {len(outputs)} answers")
    return [from_units(out) for out in outputs]


# Eric Young's ECB vectors whose key and plain text hold no zero byte: a text or key reaches the
# cipher only up to its first zero byte. Big-endian halves, as published.
ECB_VECTORS = [
    ("FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"),
    ("1111111111111111", "1111111111111111", "2466DD878B963C9D"),
    ("0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"),
    ("1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"),
    ("FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"),
    ("7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"),
    ("0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"),
    ("07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"),
    ("0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"),
    ("E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"),
]
# The key-length vectors: FEDCBA9876543210 under the first n bytes of one key; n = 1 to 3 are
# shorter than python3-cryptography accepts.
SET_KEY_FULL_KEY = "F0E1D2C3B4A5968778695A4B3C2D1E0F"
SET_KEY_CIPHERS = [
    "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
    "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
    "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
    "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
]

# (key, text) pairs for the python3-cryptography oracle: ASCII, Windows-1252 letters and the
# euro sign, characters outside the code page (they become "?"), block boundaries, long keys.
ORACLE_CASES = [
    ("Kestrix key 1", "x"),
    ("Kestrix key 1", "ABCDEFGH"),
    ("Kestrix key 1", "ABCDEFGHI"),
    ("Kestrix key 1", "Grüße aus Köln, 12 € – “quoted”"),
    ("Kestrix key 1", "丸 and Ω and 😀 are not in the code page"),
    ("clé€", "the key itself in the ANSI code page"),
    ("k" * 56, "a key of 56 bytes, the longest the schedule uses"),
    ("9C7E03F5D8B2146A0CF9E7D35B81A2C4", "password=" + "s3cr3t!" * 40),
]


class Exports(unittest.TestCase):
    def test_dynamic_symbols_are_exactly_the_three_exports(self):
        out = subprocess.run(["nm", "-D", "--defined-only", LIBRARY], capture_output=True,
                             text=True, check=True).stdout
        names = sorted(line.split()[-1] for line in out.splitlines() if line.strip())
        self.assertEqual(names, ["findbitmap", "ts_decode", "ts_encode"])
        kinds = {line.split()[-2] for line in out.splitlines() if line.strip()}
        self.assertEqual(kinds, {"T"})

    def test_soname(self):
        out = subprocess.run(["readelf", "-d", LIBRARY], capture_output=True, text=True,
                             check=True).stdout
        self.assertIn("Library soname: [libossivar.so.1]", out)


class Cipher(unittest.TestCase):
    def test_ciphertexts_equal_python_cryptography(self):
        calls, expected = [], []
        for key, text in ORACLE_CASES:
            ansi_text = text.encode("cp1252", errors="replace")
            cipher = encipher(key.encode("cp1252", errors="replace"), ansi_text).hex().upper()
            calls += [("encode", text, key), ("decode", cipher, key)]
            expected += [cipher, from_ansi(ansi_text)]
        for call, want, got in zip(calls, expected, cipher_calls(calls)):
            with self.subTest(call=call):
                self.assertEqual(got, want)

    def check_vectors(self, vectors):
        # The exports read each 32-bit half little-endian: the text is the published plain text
        # with every word's bytes reversed, and so is the ciphertext.
        calls, expected = [], []
        for key_hex, plain_hex, cipher_hex in vectors:
            key = from_ansi(bytes.fromhex(key_hex))
            text = from_ansi(swap_words(bytes.fromhex(plain_hex)))
            cipher = swap_words(bytes.fromhex(cipher_hex)).hex().upper()
            calls += [("encode", text, key), ("decode", cipher, key)]
            expected += [cipher, text]
        for call, want, got in zip(calls, expected, cipher_calls(calls)):
            with self.subTest(call=call):
                self.assertEqual(got, want)

    def test_published_ecb_vectors_after_the_word_swap(self):
        self.check_vectors(ECB_VECTORS)

    def test_published_key_length_vectors_after_the_word_swap(self):
        full = bytes.fromhex(SET_KEY_FULL_KEY)
        self.check_vectors([(full[:n].hex(), "FEDCBA9876543210", cipher)
                            for n, cipher in enumerate(SET_KEY_CIPHERS, start=1)])


class DesktopChoice(unittest.TestCase):
    """Which screen findbitmap searches, by the settings of a fresh process each time."""

    SCENE = dict(KESTRIX_DESKTOPSCENE=os.path.join(FIXTURES, "screen.scene"))
    FOUND = f"1 {units('200').ljust(64, '0')} {units('120').ljust(64, '0')}"
    UNTOUCHED = f"1 {SENTINEL_BLOCK} {SENTINEL_BLOCK}"

    def find(self, **env):
        return probe("findbitmap", units(os.path.join(FIXTURES, "needle.bmp")),
                     env=clean_env(**self.SCENE, **env))

    def test_simulated_desktop_without_a_display_or_a_setting(self):
        self.assertEqual(self.find(), self.FOUND)

    def test_the_setting_wins_over_the_display(self):
        self.assertEqual(self.find(DISPLAY=":4711", KESTRIX_DESKTOP="sim"), self.FOUND)

    def test_a_display_without_the_setting_means_x11(self):
        # No X server answers on this display, so the search finds nothing; it does not fall
        # back to the simulated screen, where the needle is.
        self.assertEqual(self.find(DISPLAY=":4711"), self.UNTOUCHED)

    def test_a_backend_that_cannot_start_is_a_failed_capture(self):
        # The desktop throws inside the export; the export answers as for a failed capture.
        self.assertEqual(self.find(KESTRIX_DESKTOP="no-such-desktop"), self.UNTOUCHED)


def pattern(x, y):
    """The X test client's --pattern colour of window pixel (x, y), as (blue, green, red)."""
    return ((x + y) & 255, (y * 5) & 255, (x * 7) & 255)


def write_bmp(path, width, height, pixel):
    """A bottom-up 24-bit BMP whose pixel (x, y) from the top-left is pixel(x, y)."""
    stride = (width * 3 + 3) & ~3
    rows = b"".join(bytes(b for x in range(width) for b in pixel(x, y)).ljust(stride, b"\0")
                    for y in reversed(range(height)))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    with open(path, "wb") as out:
        out.write(header + info + rows)


@unittest.skipUnless(X_CLIENT and shutil.which("Xvfb"), "needs Xvfb and the X test client")
class RealWindow(unittest.TestCase):
    """findbitmap on the screen of a real X server: a cut of a window painted with a known
    pattern is found where the window shows it."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kx-ossivar-x11-")
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                      "1024x768x24", "-nolisten", "tcp"], pass_fds=[write],
                                     stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as announced:
            self.display = ":" + announced.readline().strip()
        self.client = subprocess.Popen([X_CLIENT, "--log", os.path.join(self.folder, "client.log"),
                                        "--title", "pattern", "--x", "300", "--y", "200",
                                        "--w", "200", "--h", "100", "--pattern"],
                                       env=dict(os.environ, DISPLAY=self.display))

    def tearDown(self):
        for process in (self.client, self.xvfb):
            process.terminate()
            process.wait(timeout=10)
        shutil.rmtree(self.folder)

    def test_a_cut_of_a_painted_window_is_found_where_it_shows(self):
        needle = os.path.join(self.folder, "cut.bmp")
        write_bmp(needle, 40, 30, lambda x, y: pattern(50 + x, 20 + y))
        env = clean_env(DISPLAY=self.display)
        found = ""
        deadline = time.monotonic() + 30  # the client maps and paints its window meanwhile
        while time.monotonic() < deadline:
            found = probe("findbitmap", units(needle), env=env)
            if not found.endswith(f"{SENTINEL_BLOCK} {SENTINEL_BLOCK}"):
                break
            time.sleep(0.2)
        self.assertEqual(found, f"1 {units('350').ljust(64, '0')} {units('220').ljust(64, '0')}")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
