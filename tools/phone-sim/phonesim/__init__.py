"""A scriptable stand-in for the adb executable, driven by a scenario file."""
