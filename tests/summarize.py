"""The end of tests/run-all.sh: for each workflow (build/<workflow>/junit.xml, as its test
preset writes it), how many tests passed, were skipped and failed; the skips by reason,
and the workflows that did not start (--not-started 'PRESET: REASON'); the total.
It exits with 1 where a workflow's results cannot be read, and with CI=true where
anything was skipped but the 32-bit Windows runs on a kernel that cannot run 32-bit
code: everything else is installed there."""

import argparse
import os
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

import tools

# How a skip's reason reads in a test's output: pytest's -rs line, or the line of a test without pytest.
REASON = re.compile(r"^(?:SKIPPED \[\d+\] [^:]+:\d+: |skipped: )(.*)$", re.MULTILINE)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--not-started", action="append", default=[])
    parser.add_argument("results", nargs="*")
    args = parser.parse_args(argv)
    status = 0
    reasons = {}
    refused = []
    totals = {"passed": 0, "skipped": 0, "failed": 0}
    for path in map(pathlib.Path, args.results):
        workflow = path.parent.name
        try:
            cases = list(ET.parse(path).getroot().iter("testcase"))
        except (OSError, ET.ParseError) as error:
            cases, why = [], error
        else:
            why = "they name no test"
        if not cases:
            print(f"{workflow}: its test results cannot be read: {why}")
            status = 1
            continue
        counts = dict.fromkeys(totals, 0)
        for case in cases:
            name = case.get("name")
            if case.find("skipped") is not None:
                counts["skipped"] += 1
                found = REASON.findall(case.findtext("system-out") or "")
                why = found[0] if found else "(no reason given)"
                reasons.setdefault(why, []).append(name)
                if not (name.startswith("windows-x86.") and why == tools.unrunnable(32)):
                    refused.append(name)
            else:
                counts["passed" if case.get("status") == "run" else "failed"] += 1
        print(f"{workflow}: " + ", ".join(f"{number} {kind}" for kind, number in counts.items()))
        totals = {kind: totals[kind] + counts[kind] for kind in totals}
    for line in args.not_started:
        workflow, why = line.split(": ", 1)
        reasons.setdefault(why, []).append(f"the {workflow} workflow (not started)")
        refused.append(workflow)
    for why, names in reasons.items():
        print(f"skipped ({why}): {', '.join(names)}")
    if refused and os.environ.get("CI") == "true":
        print(f"CI=true: everything is installed here, so these should have run: {', '.join(refused)}")
        status = 1
    print("total: " + ", ".join(f"{number} {kind}" for kind, number in totals.items()))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
