#!/usr/bin/python3
"""The phone simulator, run as `adb`: see README.md beside this file."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

from phonesim.cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main(sys.argv))
