"""Names each test that CTest skipped, with the reason the test gave.

Usage: show-skipped.py JUNIT_FILE... (build/<workflow>/junit.xml, as the test presets write them)

It exits with 1 where a workflow's test results cannot be read: what cannot be read
cannot show a skip. With CI=true it also exits with 1 if any test was skipped, except
the 32-bit Windows runs on a kernel that cannot run 32-bit code: everything else is
installed there.
"""

import os
import pathlib
import sys
import xml.etree.ElementTree as ET

from quiztest import unrunnable_reason


def reason(output):
    lines = [line.strip() for line in (output or "").splitlines() if line.strip()]
    return next((line for line in lines if "skipped" in line), lines[-1] if lines else "(no reason given)")


def accepted_in_ci(name, why):
    return name.startswith("windows-x86.") and why == f"skipped: {unrunnable_reason(32)}"


def test_cases(path):
    """The workflow's test cases, or why they cannot be read."""
    try:
        cases = list(ET.parse(path).getroot().iter("testcase"))
    except (OSError, ET.ParseError) as error:
        return None, str(error)
    return (cases, None) if cases else (None, "it names no test")


def main(paths):
    refused = []
    unreadable = False
    for path in paths:
        cases, error = test_cases(path)
        if cases is None:
            print(f"the {pathlib.Path(path).parent.name} workflow's test results ({path}) cannot be read: {error}")
            unreadable = True
            continue
        for case in cases:
            if case.find("skipped") is not None:
                name, why = case.get("name"), reason(case.findtext("system-out"))
                print(f"{name}: {why}")
                if not accepted_in_ci(name, why):
                    refused.append(name)
    if refused and os.environ.get("CI") == "true":
        print(f"CI=true: everything is installed here, so these should have run: {', '.join(refused)}")
        return 1
    return 1 if unreadable else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
