"""Names each test that CTest skipped in a run, with the reason the test gave.

Usage: show-skipped.py JUNIT_FILE (the file a test preset's outputJUnitFile names)
"""

import sys
import xml.etree.ElementTree as ET


def reason(output):
    lines = [line.strip() for line in (output or "").splitlines() if line.strip()]
    return next((line for line in lines if "skipped" in line), lines[-1] if lines else "(no reason given)")


def main(path):
    for case in ET.parse(path).getroot().iter("testcase"):
        if case.find("skipped") is not None:
            print(f"{case.get('name')}: {reason(case.findtext('system-out'))}")


if __name__ == "__main__":
    main(sys.argv[1])
