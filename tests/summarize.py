"""The two ends of tests/run-all.sh, which read the workflows from CMakePresets.json itself.

--list [WORKFLOW ...]: the workflow presets, one a line (those named, each of which must
be one); it fails where the file cannot be read or lists none.

--summary STATE [--missing TOOL ...] [WORKFLOW ...]: for each of those workflows, what
run-all.sh wrote of it in STATE/<workflow> ("passed" or "failed: WHY" where it ran, "not
started: WHY" where its tools are missing) and, where it ran, its tests' results
(build/<workflow>/junit.xml, as its test preset writes them): how many tests passed, were
skipped and failed, the skips by reason, and the total. It fails where a workflow left no
such word, or ran and left no readable results, and where anything failed. A CTest test
counts as skipped only where its output gives its reason on a line "skipped: REASON", as
conftest.py and the stand-in for a missing pytest write it: anything else that CTest
reports skipped (a test whose fixture failed, a failure behind another skip code) is a
failure. Where every workflow ran, every test file under tests/ must be among what they
ran: one registered under an option that no preset sets would never run.

This is the one place that knows CI=true, where everything is installed: there a missing
tool, a workflow not started or not named, and every skip fail, but the one declared
exception, the 32-bit Windows tests on a kernel that cannot run 32-bit programs, which is
accepted only where this kernel does refuse that build's Wine loader."""

import argparse
import errno
import functools
import json
import os
import pathlib
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

ROOT = pathlib.Path(__file__).resolve().parent.parent
REASON = re.compile(r"^skipped: (.*)$", re.MULTILINE)
CI = os.environ.get("CI") == "true"
# Why the runs of a quiz.exe of `bits` bits skip where the kernel cannot start its loader.
CANNOT_RUN = "this kernel cannot run {bits}-bit programs, so Wine cannot start the {bits}-bit quiz.exe here"
TEST_FILE = re.compile(r"/tests/(\w+_test\.py)(?:::\w+)?$")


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
    return named or listed, listed


def cache_entry(build, name):
    """The value of `name` in the CMake cache of the build folder `build`, or None."""
    try:
        cache = (pathlib.Path(build) / "CMakeCache.txt").read_text(encoding="utf-8")
    except OSError:
        return None
    found = re.search(rf"^{name}:\w+=(.*)$", cache, re.MULTILINE)
    return found and found[1]


@functools.lru_cache
def accepted(workflow, reason):
    """Whether CI=true accepts a skip for `reason` in `workflow`: the 32-bit runs of quiz.exe,
    where this kernel refuses to start the build's 32-bit Wine loader as a program."""
    build = ROOT / "build" / workflow
    loader = cache_entry(build, "QUIZ_WINE_LOADER")
    if reason != CANNOT_RUN.format(bits=32) or cache_entry(build, "QUIZ_WINDOWS_ARCH") != "x86" or not loader:
        return False
    try:
        subprocess.run([loader, "--version"], stdin=subprocess.DEVNULL, capture_output=True, timeout=120, check=False)
    except OSError as error:
        return error.errno == errno.ENOEXEC
    return False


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


def test_files(workflow, names):
    """The test files that the tests `names` of the workflow's build run, as CTest lists their commands."""
    done = subprocess.run(["ctest", "--test-dir", ROOT / "build" / workflow, "--show-only=json-v1"],
                          capture_output=True, check=False)
    try:
        listed = json.loads(done.stdout)["tests"]
        return {match[1] for test in listed if test["name"] in names
                for match in map(TEST_FILE.search, test["command"]) if match}
    except (ValueError, KeyError, TypeError) as error:
        raise Refused(f"{workflow}: CTest cannot list its tests: {error!r} {done.stderr[-500:]!r}") from error


def summary(state, named, missing):
    reasons = {}
    failures = []
    totals = dict.fromkeys(["passed", "skipped", "failed"], 0)
    chosen, listed = workflows(named)
    files = set()
    if CI:
        failures += [f"CI=true, where everything is installed, but {tool}" for tool in missing]
        failures += [f"{workflow} (CI=true runs every workflow)" for workflow in listed if workflow not in chosen]
    every_one_ran = chosen == listed
    for workflow in chosen:
        try:
            said = (pathlib.Path(state) / workflow).read_text(encoding="utf-8").strip()
        except OSError:
            failures.append(f"{workflow} (it neither ran nor was reported not started)")
            every_one_ran = False
            continue
        if said.startswith("not started: "):
            every_one_ran = False
            why = said.removeprefix("not started: ")
            if CI:
                failures.append(f"{workflow} (CI=true, but not started: {why})")
            else:
                reasons.setdefault(why, []).append(f"the {workflow} workflow (not started)")
            continue
        if said != "passed":
            failures.append(f"{workflow} ({said.removeprefix('failed: ')})")
        try:
            ran = list(results(workflow))
            files |= test_files(workflow, {name for name, _, _ in ran})
        except Refused as error:
            print(error)
            failures.append(f"{workflow} (its results)")
            every_one_ran = False
            continue
        counts = dict.fromkeys(totals, 0)
        for name, outcome, why in ran:
            if outcome == "skipped" and CI and not accepted(workflow, why):
                outcome, why = "failed", f"CI=true, but skipped: {why}"
            counts[outcome] += 1
            if outcome == "skipped":
                reasons.setdefault(why, []).append(name)
            elif outcome == "failed":
                failures.append(f"{name} ({why})" if why else name)
        print(f"{workflow}: " + ", ".join(f"{number} {kind}" for kind, number in counts.items()))
        totals = {kind: totals[kind] + counts[kind] for kind in totals}
    if every_one_ran:
        failures += [f"tests/{name} (no workflow runs it)" for name in sorted(
            path.name for path in (ROOT / "tests").glob("*_test.py")) if name not in files]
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
    parser.add_argument("--missing", action="append", default=[], metavar="TOOL",
                        help="a tool of tests/packages.txt missing here, with its package")
    parser.add_argument("workflows", nargs="*")
    args = parser.parse_args(argv)
    try:
        if args.list:
            print("\n".join(workflows(args.workflows)[0]))
            return 0
        return summary(args.summary, args.workflows, args.missing)
    except Refused as error:
        print(error)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
