#!/usr/bin/python3
"""The peer of find_image_bench: locates needles on a screen picture the way the common Python
screen-automation libraries do (needle read from its file, both pictures grey, matchTemplate
with TM_CCOEFF_NORMED, minMaxLoc, the best score against a confidence), timed by its own
clock around the locate only.

usage: find_image_locate.py SCREEN.png CONFIDENCE REPETITIONS NEEDLE.png...
prints one line per needle: name, found (0/1), x, y, median milliseconds of one locate
"""
import statistics
import sys
import time

try:
    import cv2
    import numpy
except ImportError:
    print("SKIP python3-opencv is not installed")
    sys.exit(0)


def locate(needle_path, screenshot_rgb, confidence):
    needle = cv2.imread(needle_path, cv2.IMREAD_GRAYSCALE)
    haystack = cv2.cvtColor(numpy.asarray(screenshot_rgb), cv2.COLOR_RGB2GRAY)
    result = cv2.matchTemplate(haystack, needle, cv2.TM_CCOEFF_NORMED)
    _, best, _, at = cv2.minMaxLoc(result)
    if best < confidence:
        return None
    return at


def main():
    screen_path, confidence, repetitions = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    # The screenshot as the libraries hold it: RGB pixels in memory.
    screenshot = cv2.cvtColor(cv2.imread(screen_path, cv2.IMREAD_COLOR), cv2.COLOR_BGR2RGB)
    for needle in sys.argv[4:]:
        times = []
        found = None
        for _ in range(repetitions):
            start = time.perf_counter()
            found = locate(needle, screenshot, confidence)
            times.append((time.perf_counter() - start) * 1000.0)
        x, y = found if found is not None else (-1, -1)
        print(needle, 1 if found is not None else 0, x, y, "%.3f" % statistics.median(times))


main()
