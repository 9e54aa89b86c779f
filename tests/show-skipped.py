"""Names each test that CTest skipped, with the reason the test gave.

Usage: show-skipped.py JUNIT_FILE... (the files that test presets' outputJUnitFile names)

With CI=true it exits with 1 if any test was skipped, except the 32-bit Windows
runs on a kernel that cannot run 32-bit code: everything else is installed there.
"""

import os
import sys
import xml.etree.ElementTree as ET

from quiztest import unrunnable_reason


def reason(output):
    lines = [line.strip() for line in (output or "").splitlines() if line.strip()]
    return next((line for line in lines if "skipped" in line), lines[-1] if lines else "(no reason given)")


def accepted_in_ci(name, why):
    return name.startswith("windows-x86.") and why == f"skipped: {unrunnable_reason(32)}"


def main(paths):
    refused = []
    for path in paths:
        for case in ET.parse(path).getroot().iter("testcase"):
            if case.find("skipped") is not None:
                name, why = case.get("name"), reason(case.findtext("system-out"))
                print(f"{name}: {why}")
                if not accepted_in_ci(name, why):
                    refused.append(name)
    if refused and os.environ.get("CI") == "true":
        print(f"CI=true: everything is installed here, so these should have run: {', '.join(refused)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
