"""The two ends of tests/run-all.sh, which read the workflows from CMakePresets.json itself.

--list [WORKFLOW ...]: the workflow presets, one a line (those named, each of which must
be one); it fails where the file cannot be read or lists none.

--summary STATE [WORKFLOW ...]: for each of those workflows, what run-all.sh wrote of it
in STATE/<workflow> ("passed" or "failed: WHY" where it ran, "not started: WHY" where it
was skipped, "failed to start: WHY" where it must have run) and, where it ran,
its tests' results (build/<workflow>/junit.xml, as its test preset writes them): how many
tests passed, were skipped and failed, the skips by reason, and the total. It fails where
a workflow left no such word, or ran and left no readable results, and where anything
failed. A CTest test counts as skipped only where its output gives its reason on a line
"skipped: REASON", as conftest.py writes it: anything else that CTest reports skipped (a
test whose fixture failed, a failure behind another skip code) is a failure."""

import argparse
import json
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

ROOT = pathlib.Path(__file__).resolve().parent.parent
REASON = re.compile(r"^skipped: (.*)$", re.MULTILINE)


class Refused(Exception):
    pass


def workflows(named):
    try:
        presets = json.loads((ROOT / "CMakePresets.json").read_text(encoding="utf-8"))
        listed = [preset["name"] for preset in presets["workflowPresets"]]
    except (OSError, ValueError, KeyError, TypeError) as error:
        raise Refused(f"the workflows of CMakePresets.json cannot be read: {error!r}") from error
    if not listed:
        raise Refused("CMakePresets.json lists no workflow")
    unknown = [name for name in named if name not in listed]
    if unknown:
        raise Refused(f"no such workflow in CMakePresets.json: {', '.join(unknown)}; it lists {', '.join(listed)}")
    return named or listed


def results(workflow):
    """(name, "passed" | "skipped" | "failed", reason) of each test of the workflow's results."""
    path = ROOT / "build" / workflow / "junit.xml"
    try:
        cases = list(ET.parse(path).getroot().iter("testcase"))
    except (OSError, ET.ParseError) as error:
        raise Refused(f"{workflow}: its test results cannot be read: {error}") from error
    if not cases:
        raise Refused(f"{workflow}: its test results name no test")
    for case in cases:
        if case.find("skipped") is None:
            yield case.get("name"), "passed" if case.get("status") == "run" else "failed", None
            continue
        reasons = REASON.findall(case.findtext("system-out") or "")
        if reasons:
            yield case.get("name"), "skipped", "; ".join(reasons)
        else:
            yield case.get("name"), "failed", None


def summary(state, named):
    reasons = {}
    failures = []
    totals = dict.fromkeys(["passed", "skipped", "failed"], 0)
    for workflow in workflows(named):
        try:
            said = (pathlib.Path(state) / workflow).read_text(encoding="utf-8").strip()
        except OSError:
            failures.append(f"{workflow} (it neither ran nor was reported not started)")
            continue
        if said.startswith("not started: "):
            reasons.setdefault(said.removeprefix("not started: "), []).append(f"the {workflow} workflow (not started)")
            continue
        if said.startswith("failed to start: "):
            failures.append(f"{workflow} ({said.removeprefix('failed to start: ')})")
            continue
        if said != "passed":
            failures.append(f"{workflow} ({said.removeprefix('failed: ')})")
        try:
            ran = list(results(workflow))
        except Refused as error:
            print(error)
            failures.append(f"{workflow} (its results)")
            continue
        counts = dict.fromkeys(totals, 0)
        for name, outcome, why in ran:
            counts[outcome] += 1
            if why:
                reasons.setdefault(why, []).append(name)
            if outcome == "failed":
                failures.append(name)
        print(f"{workflow}: " + ", ".join(f"{number} {kind}" for kind, number in counts.items()))
        totals = {kind: totals[kind] + counts[kind] for kind in totals}
    for why, names in reasons.items():
        print(f"skipped ({why}): {', '.join(names)}")
    print("total: " + ", ".join(f"{number} {kind}" for kind, number in totals.items()))
    if failures:
        print(f"failed: {', '.join(failures)}")
        return 1
    return 0


def main(argv):
    parser = argparse.ArgumentParser()
    what = parser.add_mutually_exclusive_group(required=True)
    what.add_argument("--list", action="store_true")
    what.add_argument("--summary", metavar="STATE")
    parser.add_argument("workflows", nargs="*")
    args = parser.parse_args(argv)
    try:
        if args.list:
            print("\n".join(workflows(args.workflows)))
            return 0
        return summary(args.summary, args.workflows)
    except Refused as error:
        print(error)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
