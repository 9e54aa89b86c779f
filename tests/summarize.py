"""The two ends of tests/run-all.sh, which reads the workflows from CMakePresets.json itself.

--list [WORKFLOW ...]: the workflow presets, one a line (those named, each of which must be
one); it fails where the file cannot be read or lists none.

--summary STATE [--missing TOOL ...] [WORKFLOW ...]: each workflow's counts, the skips by
reason and the total; it fails where any of these rules is broken, naming what to change.

1. Every workflow left its word in STATE/<workflow>: "passed", "failed: WHY", or "not
   started: WHY" where its tools are missing.
2. A workflow that ran left CTest's results (build/<workflow>/junit.xml). A CTest test
   counts as skipped only where its output gives the reason on a line "skipped: REASON",
   as conftest.py and the stand-in for a missing pytest write it; whatever else CTest
   reports skipped (a test whose fixture failed) is a failure.
3. Each CTest test's pytest left its own results, a test at a time
   (build/<workflow>/pytest/<CTest test>.xml), and each passed, or skipped where CTest
   reports the CTest test skipped, whatever CTest made of its exit status
   (PASS_REGULAR_EXPRESSION, WILL_FAIL).
4. Each CTest test runs files and tests that the source holds, as tests/CMakeLists.txt
   registers them (and deselects only those).
5. A test is a test by its source: where every workflow ran, every function of tests/*.py
   whose name begins with "test", at the top of its file or in any class, ran in some
   workflow, whatever pytest's configuration collects.
6. The workflows whose CTest tests share a label (native) run the same tests, but for
   those declared apart (APART).
7. CI=true, where everything is installed: a missing tool, a workflow not started or not
   named, and every skip fail, but for the one declared exception, the 32-bit Windows tests
   on a kernel that refuses that build's Wine loader. This is the one place that knows CI.

Rules 5 and 6 excuse a test that its file's whole skip or its CTest test's failure (pytest
stops at a file's first failure) already accounts for."""


import argparse
import ast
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
TESTS = ROOT / "tests"
REASON = re.compile(r"^skipped: (.*)$", re.MULTILINE)
CI = os.environ.get("CI") == "true"
# Why the runs of a quiz.exe of `bits` bits skip where the kernel cannot start its loader.
CANNOT_RUN = "this kernel cannot run {bits}-bit programs, so Wine cannot start the {bits}-bit quiz.exe here"
# What a workflow does not run of what the others of its label run, and why.
SANITIZERS_APART = "the sanitizers' own test runs in the sanitize build alone"
APART = {"sanitize": {"memcheck_test.py": "valgrind cannot run a program built with the sanitizers",
                      "bank_checks_test.py": "the bank's checks run in the compiler, which the sanitizers leave "
                                             "as the clang build has it"},
         "gcc": {"sanitizers_test.py": SANITIZERS_APART},
         "clang": {"sanitizers_test.py": SANITIZERS_APART}}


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
    the test named by its id (file.py::[Class::]test[parameters]), or a file skipped whole by its name."""
    path = ROOT / "build" / workflow / "pytest" / f"{name}.xml"
    try:
        cases = list(ET.parse(path).getroot().iter("testcase"))
    except (OSError, ET.ParseError) as error:
        raise Refused(f"{name}: its pytest left no results: {error}") from error
    for case in cases:
        module, *classes = (case.get("classname") or "").split(".")
        test = "::".join([f"{module}.py", *classes, case.get("name")]) if module else f"{case.get('name')}.py"
        if case.find("failure") is not None or case.find("error") is not None:
            yield test, "failed"
        elif case.find("skipped") is not None:
            yield test, "skipped"
        else:
            yield test, "passed"


def function_of(test):
    """The test function of a test's id: file.py::[Class::]function, its parameters cut."""
    return re.sub(r"\[.*\]$", "", test, flags=re.DOTALL)


def source_tests():
    """Rule 5: the id of every function of tests/*.py whose name begins with "test", at the top
    of its file or in a class of any name."""
    found = set()

    def walk(node, where):
        for child in ast.iter_child_nodes(node):
            if isinstance(child, ast.ClassDef):
                walk(child, [*where, child.name])
            elif isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef)) and child.name.startswith("test"):
                found.add("::".join(where + [child.name]))

    for path in sorted(TESTS.glob("*.py")):
        walk(ast.parse(path.read_text(encoding="utf-8"), str(path)), [path.name])
    return found


def table_cases(pytest, files):
    """Rule 5: every case of each table of cases (parametrize) in `files`, as pytest finds them
    without the project's configuration and hooks, which may leave some out."""
    done = subprocess.run([pytest, "--collect-only", "-q", "--noconftest", "-c", os.devnull, "--rootdir", TESTS,
                           "-p", "no:cacheprovider", *sorted(files)], cwd=TESTS, capture_output=True, text=True,
                          check=False)
    if done.returncode not in (0, 5):
        raise Refused(f"pytest cannot collect the tests: {done.stdout[-1500:]}{done.stderr[-500:]}")
    return {line for line in done.stdout.splitlines() if "::" in line and "[" in line}


class Registration:
    """Rule 4: a CTest test as tests/CMakeLists.txt registers it: where, and the tests it runs."""

    def __init__(self, test, graph):
        self.name = test["name"]
        node, self.where = test.get("backtrace"), "tests/CMakeLists.txt"
        while node is not None:  # the outermost call: quiz_add_test, not the add_test in it
            if "line" in graph["nodes"][node]:
                path = pathlib.Path(graph["files"][graph["nodes"][node]["file"]])
                self.where = f"{path.relative_to(ROOT) if path.is_relative_to(ROOT) else path}:" \
                             f"{graph['nodes'][node]['line']}"
            node = graph["nodes"][node].get("parent")
        # Files and tests by path; those left out by id (file.py::test), as pytest takes both.
        self.runs, self.deselects = [], []
        command = test.get("command", [])
        for arg, after in zip(command, command[1:] + [None]):
            if arg.startswith(f"{TESTS}{os.sep}"):
                self.runs.append(arg.removeprefix(f"{TESTS}{os.sep}"))
            elif arg.startswith("--deselect="):
                self.deselects.append(arg.removeprefix("--deselect="))
            elif arg == "--deselect" and after:
                self.deselects.append(after)

    def faults(self, defined):
        """What it names that the source does not hold."""
        for verb, tests in ("runs", self.runs), ("deselects", self.deselects):
            for test in tests:
                file = test.split("::")[0]
                if not (TESTS / file).is_file():
                    yield f"{self.where}: {self.name} {verb} tests/{test}, which is not there"
                elif "::" in test and function_of(test) not in defined:
                    yield f"{self.where}: {self.name} {verb} tests/{test}, which tests/{file} does not define"

    def selects(self, test):
        def among(tests):
            return any(chosen in (test, function_of(test), test.split("::")[0]) for chosen in tests)

        return among(self.runs) and not among(self.deselects)


def registrations(workflow):
    done = subprocess.run(["ctest", "--show-only=json-v1", "--test-dir", ROOT / "build" / workflow],
                          capture_output=True, text=True, check=False)
    try:
        listing = json.loads(done.stdout)
        return {test["name"]: Registration(test, listing["backtraceGraph"]) for test in listing["tests"]}
    except (ValueError, KeyError, TypeError) as error:
        raise Refused(f"{workflow}: ctest cannot list its tests: {error!r} {done.stderr[-500:]}") from error


def not_run(tests, ran, why):
    """Failures for `tests`, which should have run beside those that `ran`: a file none of whose
    tests ran by its name alone."""
    files = {}
    for test in sorted(tests):
        files.setdefault(test.split("::")[0], []).append(test.split("::", 1)[1])
    ran_of = {test.split("::")[0] for test in ran}
    return [f"tests/{file} ({why})" if file not in ran_of else
            f"tests/{file}: {', '.join(names[:3])}{' and more' if len(names) > 3 else ''} ({why})"
            for file, names in files.items()]


class Workflow:
    """What one workflow left: its word, CTest's outcomes, and each CTest test's pytest results."""

    def __init__(self, name, state):
        self.name = name
        self.outcomes, self.tests, self.registered = {}, set(), {}
        try:
            self.said = (pathlib.Path(state) / name).read_text(encoding="utf-8").strip()
        except OSError:
            self.said = None

    def excuses(self, test):
        """Whether a CTest test that did not pass (a skip, a failure) would have run `test`."""
        return any(self.registered[name].selects(test) for name, outcome in self.outcomes.items()
                   if outcome != "passed" and name in self.registered)


def same_tests_by_label(ran):
    """Rule 6: what each workflow of a label lacks of what the others of the label ran."""
    failures = []
    for label in sorted({name.split(".")[0] for workflow in ran for name in workflow.outcomes}):
        runs = [workflow for workflow in ran if any(name.startswith(f"{label}.") for name in workflow.outcomes)]
        every = set().union(*(workflow.tests for workflow in runs))
        for workflow in runs:
            apart = APART.get(workflow.name, {})
            lacking = {test for test in every - workflow.tests
                       if test.split("::")[0] not in apart and not workflow.excuses(test)}
            failures += not_run(lacking, workflow.tests,
                                f"not run in {workflow.name}, where the other {label} workflows run it")
    return failures


def every_test_of_the_source(ran, defined):
    """Rule 5: the tests that the source defines, and the cases of their tables, that no workflow ran."""
    found = (cache_entry(ROOT / "build" / workflow.name, "QUIZ_PYTEST") for workflow in ran)
    pytest = next((path for path in found if path and not path.endswith("-NOTFOUND")), None)
    failures = []
    try:
        cases = table_cases(pytest, {test.split("::")[0] for test in defined}) if pytest else set()
    except Refused as error:
        print(error)
        failures.append("the tests (their tables of cases)")
        cases = set()
    everything = set().union(*(workflow.tests for workflow in ran))
    functions = {function_of(test) for test in everything}
    lacking = {test for test in defined if test not in functions} | (cases - everything)
    lacking = {test for test in lacking if not any(workflow.excuses(test) for workflow in ran)}
    # A function that never ran is named once, not with each of its cases.
    lacking = {test for test in lacking if test in defined or function_of(test) not in lacking}
    return failures + not_run(lacking, everything, "no workflow runs it")


def summary(state, named, missing):
    reasons, failures = {}, []
    totals = dict.fromkeys(["passed", "skipped", "failed"], 0)
    chosen, listed = workflows(named)
    if CI:
        failures += [f"CI=true, where everything is installed, but {tool}" for tool in missing]
        failures += [f"{workflow} (CI=true runs every workflow)" for workflow in listed if workflow not in chosen]
    defined = source_tests()
    ran = []
    for workflow in (Workflow(name, state) for name in chosen):
        # Rule 1.
        if workflow.said is None:
            failures.append(f"{workflow.name} (it neither ran nor was reported not started)")
            continue
        if workflow.said.startswith("not started: "):
            why = workflow.said.removeprefix("not started: ")
            if CI:
                failures.append(f"{workflow.name} (CI=true, but not started: {why})")
            else:
                reasons.setdefault(why, []).append(f"the {workflow.name} workflow (not started)")
            continue
        if workflow.said != "passed":
            failures.append(f"{workflow.name} ({workflow.said.removeprefix('failed: ')})")
        # Rule 2.
        try:
            outcomes = list(results(workflow.name))
            workflow.registered = registrations(workflow.name)
        except Refused as error:
            print(error)
            failures.append(f"{workflow.name} (its results)")
            continue
        counts = dict.fromkeys(totals, 0)
        for name, outcome, why in outcomes:
            if outcome == "skipped" and CI and not accepted(workflow.name, why):
                outcome, why = "failed", f"CI=true, but skipped: {why}"
            workflow.outcomes[name] = outcome
            counts[outcome] += 1
            if outcome == "skipped":
                reasons.setdefault(why, []).append(name)
            elif outcome == "failed":
                failures.append(f"{name} ({why})" if why else name)
        print(f"{workflow.name}: " + ", ".join(f"{number} {kind}" for kind, number in counts.items()))
        totals = {kind: totals[kind] + counts[kind] for kind in totals}
        # Rule 4, then rule 3, for those that ran.
        for name, counted in workflow.outcomes.items():
            broken = list(workflow.registered[name].faults(defined)) if name in workflow.registered else []
            failures += [fault for fault in broken if fault not in failures]
            try:
                cases = list(pytest_results(workflow.name, name))
            except Refused as error:
                # The stand-in for a missing pytest leaves none, and says so.
                if counted != "skipped" and not broken:
                    failures.append(str(error))
                continue
            for test, result in cases:
                workflow.tests.add(test)
                if result != "passed" and result != counted:
                    failures.append(f"{name}: {test} ({result}, where CTest counted {name} {counted})")
        ran.append(workflow)
    failures += same_tests_by_label(ran)
    if len(ran) == len(listed):
        failures += every_test_of_the_source(ran, defined)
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
