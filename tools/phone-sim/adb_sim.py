#!/usr/bin/python3 -S
"""The phone simulator, run as `adb`: see README.md beside this file."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
# Cached bytecode saves a third of every call's time, even where the environment
# says not to write it (the cache folders are ignored by git).
sys.dont_write_bytecode = False

from phonesim.cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main(sys.argv))
