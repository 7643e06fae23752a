#!/usr/bin/python3
"""scripts/check-layers on small trees of its own: the system headers that only the platform may
include, in no room outside it, the headers every room may use, and the quoted includes between
rooms.

Usage: check_layers_test.py CHECK_LAYERS_SCRIPT
"""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

# Rows: name, files of the tree (path under src/ -> text), the faults expected ("path:line"),
# or none for a tree that passes.
CASES = [
    ("socket header in an action folder", {"actions/wait.cpp": "#include <string>\n#include <sys/socket.h>\n"},
     ["src/actions/wait.cpp:2"]),
    ("inet header in the web room", {"web/client.cpp": "  #  include <netinet/in.h>\n"},
     ["src/web/client.cpp:1"]),
    ("poll in the core", {"core/script/step.cpp": "#include <poll.h>\n"}, ["src/core/script/step.cpp:1"]),
    ("socket headers in the platform", {"platform/net/connection.cpp":
                                        "#include <sys/socket.h>\n#include <poll.h>\n#include <netdb.h>\n"}, []),
    ("file headers in the web room", {"web/answer.cpp": "#include <unistd.h>\n#include <fcntl.h>\n"},
     ["src/web/answer.cpp:1", "src/web/answer.cpp:2"]),
    ("unistd in an action folder", {"actions/copy.cpp": "#include <unistd.h>\n"},
     ["src/actions/copy.cpp:1"]),
    ("threads in the core's header", {"core/base/thread.h": "#pragma once\n#include <pthread.h>\n"},
     ["src/core/base/thread.h:2"]),
    ("the programs' rooms", {"host/main.cpp": "#include <sys/stat.h>\n",
                             "channel_agent/agent.cpp": "#include <cstdio>\n#include <fcntl.h>\n"},
     ["src/channel_agent/agent.cpp:2", "src/host/main.cpp:1"]),
    ("every room of the platform", {"platform/base/file.cpp": "#include <unistd.h>\n",
                                    "platform/desktop/x11/x.cpp": "#include <X11/Xlib.h>\n",
                                    "platform/process/pipe.cpp": "#include <fcntl.h>\n#include <poll.h>\n"}, []),
    ("the X server's headers outside the platform", {"desktop/window.cpp": "#include <X11/Xlib.h>\n"},
     ["src/desktop/window.cpp:1"]),
    ("standard, compiler and dependency headers",
     {"recognition/find.cpp": "#include <string>\n#include <cstdio>\n#include <stdio.h>\n#include <omp.h>\n"
                              "#include <opencv2/core.hpp>\n#include <tesseract/baseapi.h>\n#include <zip.h>\n"
                              "#include <fmt/format.h>\n#include <libxml/tree.h>\n#include <cpprest/json.h>\n"}, []),
    ("a quoted include sideways", {"actions/a.cpp": '#include "web/b.h"\n', "web/b.h": "#pragma once\n"},
     ["src/actions/a.cpp:1"]),
]


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for name, files, faults in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                src = os.path.join(root, "src")
                for path, text in files.items():
                    full = os.path.join(src, path)
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                    with open(full, "w", encoding="utf-8") as out:
                        out.write(text)
                run = subprocess.run([sys.executable, SCRIPT, src], capture_output=True, text=True,
                                     timeout=60)
                lines = [line for line in run.stdout.splitlines() if line.startswith("src/")]
                self.assertEqual(run.returncode, 1 if faults else 0, run.stdout + run.stderr)
                self.assertEqual([line.split(": ")[0] for line in lines], faults, run.stdout)

    def test_a_refused_system_header_is_named_with_the_rule(self):
        with tempfile.TemporaryDirectory() as root:
            src = os.path.join(root, "src")
            os.makedirs(os.path.join(src, "web"))
            with open(os.path.join(src, "web", "relay.cpp"), "w", encoding="utf-8") as out:
                out.write("#include <sys/socket.h>\n")
            run = subprocess.run([sys.executable, SCRIPT, src], capture_output=True, text=True, timeout=60)
            self.assertEqual(run.stdout.splitlines()[0],
                             "src/web/relay.cpp:1: web may not include <sys/socket.h>: only the platform "
                             "talks to the system; a room outside src/platform may include no system header")


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
