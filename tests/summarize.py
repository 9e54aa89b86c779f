"""The end of a run of every workflow: for each, how many tests passed, were skipped and
failed; the skipped tests grouped by the reason they gave; and where tools are missing,
how to get them.

Usage: summarize.py [--not-run 'PRESET: REASON']... JUNIT_FILE...
(build/<workflow>/junit.xml, as the test presets write them; --not-run for a workflow
that could not start, such as one whose cross compiler is missing)

It exits with 1 where a workflow's test results cannot be read: what cannot be read
cannot show a skip. With CI=true it also exits with 1 if any test or workflow was
skipped, except the 32-bit Windows runs on a kernel that cannot run 32-bit code:
everything else is installed there. Its last line counts the tests of all workflows.
"""

import argparse
import os
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

from quiztest import unrunnable_reason

CONTAINER = 'or run every test in a container, which installs them all (CONTRIBUTING.md, "In a container")'


def reason(output):
    lines = [line.strip() for line in (output or "").splitlines() if line.strip()]
    why = next((line for line in lines if "skipped" in line), lines[-1] if lines else "(no reason given)")
    return why.removeprefix("skipped: ")


def accepted_in_ci(name, why):
    return name.startswith("windows-x86.") and why == unrunnable_reason(32)


def test_cases(path):
    """The workflow's test cases, or why they cannot be read."""
    try:
        cases = list(ET.parse(path).getroot().iter("testcase"))
    except (OSError, ET.ParseError) as error:
        return None, str(error)
    return (cases, None) if cases else (None, "it names no test")


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--not-run", action="append", default=[])
    parser.add_argument("results", nargs="*")
    args = parser.parse_args(argv)
    refused = []
    unreadable = False
    reasons = {}  # reason: the tests (or workflows) it covers
    totals = {"passed": 0, "failed": 0, "skipped": 0}
    for path in args.results:
        workflow = pathlib.Path(path).parent.name
        cases, error = test_cases(path)
        if cases is None:
            print(f"{workflow}: its test results ({path}) cannot be read: {error}")
            unreadable = True
            continue
        counts = {"passed": 0, "skipped": 0, "failed": 0}
        for case in cases:
            name = case.get("name")
            if case.find("skipped") is not None:
                counts["skipped"] += 1
                why = reason(case.findtext("system-out"))
                reasons.setdefault(why, []).append(name)
                if not accepted_in_ci(name, why):
                    refused.append(name)
            elif case.get("status") == "run":
                counts["passed"] += 1
            else:
                counts["failed"] += 1
        print(f"{workflow}: " + ", ".join(f"{number} {kind}" for kind, number in counts.items()))
        for kind, number in counts.items():
            totals[kind] += number
    for line in args.not_run:
        workflow, why = line.split(": ", 1)
        print(f"{workflow}: not run")
        reasons.setdefault(why, []).append(f"the {workflow} workflow")
        refused.append(workflow)
    for why, names in reasons.items():
        print(f"skipped ({why}): {', '.join(names)}")
    packages = sorted({package for why in reasons for package in re.findall(r"\(install ([^)\s]+)\)", why)})
    if packages:
        print(f"missing tools: install {' '.join(packages)} from Debian's packages, {CONTAINER}")
    status = 1 if unreadable else 0
    if refused and os.environ.get("CI") == "true":
        print(f"CI=true: everything is installed here, so these should have run: {', '.join(refused)}")
        status = 1
    print("total: " + ", ".join(f"{number} {kind}" for kind, number in totals.items()))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
