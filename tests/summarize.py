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
failure.

Beside CTest's word, each CTest test's pytest leaves its own results, a test at a time
(build/<workflow>/pytest/<CTest test>.xml): every test of them must have passed, or
skipped in a CTest test that CTest reports skipped, whatever CTest made of its exit status
(PASS_REGULAR_EXPRESSION, WILL_FAIL). Where every workflow ran, every test that pytest
collects from the test files under tests/ must be among them (none deselected, filtered
out or registered under an option that no preset sets), and the workflows whose CTest
tests share a label (native) run the same tests, but for those declared apart (APART).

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
# What a workflow does not run of what the others of its label run, and why.
APART = {"sanitize": {"memcheck_test.py": "valgrind cannot run a program built with the sanitizers",
                      "bank_checks_test.py": "the bank's checks run in the compiler, which the sanitizers leave "
                                             "as the clang build has it"}}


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
        return kernel_refuses(loader)
    except OSError:
        return False  # no loader there at all: a skip for another reason


def kernel_refuses(loader):
    """Whether the kernel refuses to start Wine's `loader`: some kernels run no 32-bit programs
    (IA32 emulation off or absent), and the 32-bit loader then fails before Wine does anything,
    as a program or (status 126) behind a shell."""
    try:
        done = subprocess.run([loader, "--version"], stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                              check=False)
    except OSError as error:
        if error.errno != errno.ENOEXEC:
            raise
        return True
    return done.returncode == 126 and b"Exec format error" in done.stderr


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


def pytest_results(workflow, name):
    """(test, "passed" | "skipped" | "failed") of each test that pytest ran in the CTest test `name`,
    the test named as pytest collects it (file.py::test[parameters])."""
    path = ROOT / "build" / workflow / "pytest" / f"{name}.xml"
    try:
        cases = list(ET.parse(path).getroot().iter("testcase"))
    except (OSError, ET.ParseError) as error:
        raise Refused(f"{name}: its pytest left no results: {error}") from error
    for case in cases:
        test = f"{case.get('classname').replace('.', '/')}.py::{case.get('name')}" if case.get("classname") \
            else f"{case.get('name')}.py"  # a file skipped whole, as it was collected
        if case.find("failure") is not None or case.find("error") is not None:
            yield test, "failed"
        elif case.find("skipped") is not None:
            yield test, "skipped"
        else:
            yield test, "passed"


def collected(workflow):
    """Every test that the build's pytest collects from the test files, or None where it has no pytest."""
    pytest = cache_entry(ROOT / "build" / workflow, "QUIZ_PYTEST")
    if not pytest or pytest.endswith("-NOTFOUND"):
        return None
    done = subprocess.run([pytest, "--collect-only", "-q", "-o", "addopts=", "-p", "no:cacheprovider", "."],
                          cwd=ROOT / "tests", capture_output=True, text=True, check=False)
    # 5: nothing to collect; 77: files that skip whole, as conftest.py ends such a session.
    if done.returncode not in (0, 5, 77):
        raise Refused(f"pytest cannot collect the tests: {done.stdout[-1500:]}{done.stderr[-500:]}")
    return {line for line in done.stdout.splitlines() if "::" in line}


def not_run(tests, among, why):
    """Failures for `tests` of `among`, which should have run: a file none of whose tests ran by its name alone."""
    files = {}
    for test in sorted(tests):
        files.setdefault(test.split("::")[0], []).append(test.split("::", 1)[1])
    whole = {file: sum(test.startswith(f"{file}::") for test in among) for file in files}
    return [f"tests/{file} ({why})" if len(names) == whole[file] else
            f"tests/{file}: {', '.join(names[:3])}{' and more' if len(names) > 3 else ''} ({why})"
            for file, names in files.items()]


def summary(state, named, missing):
    reasons = {}
    failures = []
    totals = dict.fromkeys(["passed", "skipped", "failed"], 0)
    chosen, listed = workflows(named)
    # What pytest ran of each label's tests in each workflow, and the files it skipped whole.
    by_label, skipped_whole = {}, set()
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
        for name, outcome, _ in ran:
            try:
                cases = list(pytest_results(workflow, name))
            except Refused as error:
                # The stand-in for a missing pytest leaves none, and says so.
                if outcome != "skipped":
                    failures.append(str(error))
                continue
            tests = by_label.setdefault(name.split(".")[0], {}).setdefault(workflow, set())
            for test, result in cases:
                if "::" not in test:
                    skipped_whole.add((workflow, test))
                tests.add(test)
                if result != "passed" and result != outcome:
                    failures.append(f"{name}: {test} ({result}, where CTest counted {name} {outcome})")
    files_skipped = {test for _, test in skipped_whole}
    for label, runs in by_label.items():
        every = set().union(*runs.values())
        for workflow, tests in runs.items():
            apart = APART.get(workflow, {})
            lacking = {test for test in every - tests if test.split("::")[0] not in apart
                       and (workflow, test.split("::")[0]) not in skipped_whole}
            failures += not_run(lacking, every, f"not run in {workflow}, where the other {label} workflows run it")
    if every_one_ran:
        try:
            everything = next(filter(None, map(collected, chosen)), None)
        except Refused as error:
            print(error)
            failures.append("the tests (collected)")
            everything = None
        if everything is not None:
            ran_anywhere = set().union(*(tests for runs in by_label.values() for tests in runs.values()))
            lacking = {test for test in everything - ran_anywhere if test.split("::")[0] not in files_skipped}
            failures += not_run(lacking, everything, "no workflow runs it")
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
