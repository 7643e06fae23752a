#!/usr/bin/python3
"""The peer of find_image_bench, resident for the whole run: OpenCV on one thread
(cv2.setNumThreads(1)) matching a grey needle on a grey screen with TM_CCOEFF_NORMED and
minMaxLoc, both pictures the bench's own grey pixels read from PGM files. It answers the
bench's requests on stdin, one line each, so that its process start and the pipe are outside
the times it reports, those of its own clocks (wall and CPU) around the matches only.

requests:  load NAME PATH         -> ok
           match SCREEN NEEDLE N  -> x y best wall-seconds cpu-seconds   (a match, of N in a row)
prints "SKIP ..." at once when python3-opencv is absent.
"""
import sys
import time

try:
    import cv2
except ImportError:
    print("SKIP python3-opencv is not installed", flush=True)
    sys.exit(0)


def main():
    cv2.setNumThreads(1)
    print("ready", flush=True)
    pictures = {}
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "load":
            pictures[words[1]] = cv2.imread(words[2], cv2.IMREAD_GRAYSCALE)
            print("ok", flush=True)
        elif words[0] == "match":
            screen, needle, calls = pictures[words[1]], pictures[words[2]], int(words[3])
            start = time.perf_counter()
            cpu = time.process_time()
            for _ in range(calls):
                result = cv2.matchTemplate(screen, needle, cv2.TM_CCOEFF_NORMED)
                _, best, _, at = cv2.minMaxLoc(result)
            cpu = (time.process_time() - cpu) / calls
            seconds = (time.perf_counter() - start) / calls
            print(at[0], at[1], "%.6f" % best, "%.9f" % seconds, "%.9f" % cpu, flush=True)
        elif words[0] == "quit":
            break


main()
