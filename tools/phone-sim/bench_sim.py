#!/usr/bin/env python3
"""Times simulator invocations as the wizard's tests make them; prints median and 90th percentile.

    tools/phone-sim/bench_sim.py [RUNS]
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, HERE)

from phonesim import install  # noqa: E402

CALLS = [
    ("devices -l", ["devices", "-l"]),
    ("shell pm path (one tool, in process)", ["-s", "R58M40ABCDE", "shell", "pm", "path",
                                              "com.whatsapp"]),
    ("shell line through sh", ["-s", "R58M40ABCDE", "shell",
                               "test -s /sdcard/Download/welcome.txt && echo OK"]),
    ("shell pipe into a fake tool", ["-s", "R58M40ABCDE", "shell",
                                     "pm path com.whatsapp | head -n 1"]),
]


def main(argv):
    runs = int(argv[0]) if argv else 40
    with tempfile.TemporaryDirectory(prefix="phone-sim-bench-") as folder:
        adb = install.install(folder, os.path.join(HERE, "scenarios", "demo.json"))
        subprocess.run([adb, "devices"], stdout=subprocess.DEVNULL, check=True)  # fresh state
        for name, args in CALLS:
            times = []
            for _ in range(runs):
                started = time.perf_counter()
                subprocess.run([adb, *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                times.append((time.perf_counter() - started) * 1000)
            times.sort()
            print(f"{name:40} median {statistics.median(times):6.1f} ms   "
                  f"p90 {times[int(len(times) * 0.9) - 1]:6.1f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
