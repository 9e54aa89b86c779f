"""tests/run-all.sh, the README's test command, which CI runs through .ci/run, run as it
stands with CI=true on broken copies of the source, each of which must fail, and naming
what broke. Without these a contributor's broken tree would pass CI: run-all.sh passing
where it cannot read the workflows of a CMakePresets.json that does not parse, so that
nothing ran; or, where everything is installed, passing with something never run: a
workflow whose tool is missing, tests skipped for a missing pytest, Python module or
32-bit Wine loader, a misnamed row of tests/packages.txt, a workflow left out, a test file
that no workflow runs, tests that pytest is kept from collecting (deselected, in a class
without the Test prefix, dropped by a conftest.py hook), a failure that CTest's pass
expression hides, a sanitize build without the sanitizers, a file that one native build
leaves out. A registration of a file or test renamed would fail without naming its line.
A preset option misspelt would build a program without what the workflow is named for.
And CI would run another command than the one the README gives contributors, or refuse
the one skip it must accept: a kernel that cannot run 32-bit programs. And a build folder
kept from before (a contributor's configure with another Wine loader) would give skips
that CI accepts, where a fresh one runs the tests.

To keep the runs short, a copy keeps only the workflows and tests that its breaks need, and
holds several breaks where their failures leave each other be."""

import concurrent.futures
import contextlib
import json
import os
import pathlib
import re
import subprocess
import tempfile

import pytest

import documents
import summarize
import tools

# Each case runs tests/run-all.sh as CI does, where everything is installed: on a machine that
# lacks a tool, the file skips whole, naming it, rather than failing for what the host lacks.
tools.need_every_tool()


# The CTest tests that the cases keep, as tests/CMakeLists.txt names them: their one mention here.
BANK_CHECKS_TEST = "native.bank-checks"
KEYS_TEST = "native.keys"
PAUSE_KEYS_TEST = "native.pause-keys"
PAUSE_KEYS_FUNCTION = "terminal_test.py::test_one_key_after_the_prompt_ends_the_pause_and_settings_come_back"
SANITIZERS_TEST = "native.sanitizers"
CONSOLE_TEST = "windows-x64.console"
WINESERVER_START = "windows-x86.wineserver-start"
WINESERVER_STOP = "windows-x86.wineserver-stop"
# Debian's 32-bit Wine loader (tests/packages.txt), and the wineserver beside it.
LOADER_32 = next(name for name in tools.KINDS["program"] if name.endswith("/wine"))
WINESERVER = os.path.join(os.path.dirname(LOADER_32), "wineserver")


def test_the_readmes_test_command_is_what_ci_runs():
    ran = re.findall(r"^exec (.+)$", (tools.ROOT / ".ci" / "run").read_text(encoding="utf-8"), re.MULTILINE)
    assert len(ran) == 1, f".ci/run ends in one command: {ran}"
    # The README's second command, in a block of its own.
    assert documents.README.blocks()[1] == ran


def run_all(copy, *workflows, env):
    done = tools.run(["bash", "tests/run-all.sh", *workflows], cwd=copy, env=env, stdin=None, timeout=1800)
    done.said = done.stdout.decode(errors="replace")
    return done


def test_presets_that_do_not_parse_fail_the_run(scratch):
    copy = tools.copy_source(scratch / "quiz")
    presets = copy / "CMakePresets.json"
    # One stray comma, after the last workflow.
    text = presets.read_text(encoding="utf-8").rstrip()
    assert text.endswith("}\n  ]\n}")
    presets.write_text(text[: -len("}\n  ]\n}")] + "},\n  ]\n}\n", encoding="utf-8")
    for ci in ("false", "true"):
        done = run_all(copy, env={**os.environ, "CI": ci})
        assert done.returncode == 1, f"CI={ci}: {done.said[-2000:]}"
        assert "the workflows of CMakePresets.json cannot be read" in done.said, done.said[-2000:]


def named(presets, name):
    return next(preset for preset in presets if preset["name"] == name)


# A preset's cache variable as CMake's presets give it: its value alone, or with its type.
MISSPELT = {"untyped": "ON", "typed": {"type": "BOOL", "value": "ON"}}


@pytest.mark.parametrize("value", MISSPELT.values(), ids=MISSPELT)
def test_a_preset_option_that_the_project_does_not_know_fails_to_configure(scratch, value):
    copy = tools.copy_source(scratch / "quiz")
    path = copy / "CMakePresets.json"
    presets = json.loads(path.read_text(encoding="utf-8"))
    variables = named(presets["configurePresets"], "sanitize")["cacheVariables"]
    del variables["QUIZ_SANITIZE"]
    variables["QUIZ_SANITISE"] = value
    path.write_text(json.dumps(presets, indent=2), encoding="utf-8")
    done = tools.run(["cmake", "--preset", "sanitize"], cwd=copy)
    assert done.returncode != 0, "CMakePresets.json: the sanitize preset configured with QUIZ_SANITISE"
    assert b"QUIZ_SANITISE is no option of this project" in done.stderr, tools.outcome(done)


class Copy:
    """A copy of the source that keeps only `kept`'s workflows, each running only the tests
    whose names match its pattern, and of the test files only those named."""

    def __init__(self, folder, kept, files):
        self.folder = tools.copy_source(folder)
        with self.presets() as presets:
            presets["workflowPresets"] = [preset for preset in presets["workflowPresets"] if preset["name"] in kept]
            for preset in presets["testPresets"]:
                if preset["name"] in kept:
                    preset["filter"] = {"include": {"name": kept[preset["name"]]}}
        for test_file in {test.split("::")[0] for test in summarize.source_tests()} - set(files):
            (self.folder / "tests" / test_file).unlink()
        self.env = {**os.environ, "CI": "true"}
        self.args = ()

    @contextlib.contextmanager
    def presets(self):
        """The copy's CMakePresets.json, to change: written back as the block leaves it."""
        path = self.folder / "CMakePresets.json"
        presets = json.loads(path.read_text(encoding="utf-8"))
        yield presets
        path.write_text(json.dumps(presets, indent=2), encoding="utf-8")

    def configure(self, preset, name, value):
        """A cache variable set in the configure preset `preset`."""
        with self.presets() as presets:
            named(presets["configurePresets"], preset)["cacheVariables"][name] = value

    def without(self, scratch, hidden):
        self.env["PATH"] = tools.path_without(scratch / "bin", hidden)


def missing_tool(copy, scratch):
    copy.without(scratch, lambda name: name.startswith("clang"))
    return "clang (CI=true, but not started: needs clang++ (install clang))"


def missing_pytest(copy, scratch):
    copy.without(scratch, lambda name: name.startswith("pytest"))
    # CMake looks in the system's folders beside PATH (/bin among them): those that hold it are ignored.
    folders = [*os.environ["PATH"].split(os.pathsep), "/bin", "/usr/bin", "/usr/local/bin"]
    copy.configure("gcc", "CMAKE_IGNORE_PATH", ";".join(sorted({
        folder for folder in folders if os.path.exists(os.path.join(folder, "pytest-3"))})))
    return f"{KEYS_TEST} (CI=true, but skipped: pytest-3 is missing (install python3-pytest))"


def missing_module(copy, scratch):
    # What Debian's Python finds first, in place of the module.
    (scratch / "hidden").mkdir()
    (scratch / "hidden" / "pexpect.py").write_text("raise ImportError('hidden')\n", encoding="ascii")
    copy.env["PYTHONPATH"] = str(scratch / "hidden")
    # Nor is Wine's prefix set up: the file skips before its first run of quiz.exe.
    with copy.presets() as presets:
        named(presets["testPresets"], "windows-x64")["filter"]["exclude"] = {"fixtures": {"any": "wine"}}
    return f"{CONSOLE_TEST} (CI=true, but skipped: pexpect is missing (install python3-pexpect))"


def missing_loader(copy, scratch):
    copy.configure("windows-x86", "QUIZ_WINE_LOADER", str(scratch / "no-loader"))
    return f"{WINESERVER_START} (CI=true, but skipped: Wine's loader {scratch / 'no-loader'} is missing)"


def misnamed_row(copy, _):
    rows = copy.folder / "tests" / "packages.txt"
    text, count = re.subn(r"^program   make   ", "program   maka   ", rows.read_text(encoding="ascii"), flags=re.M)
    assert count == 1
    rows.write_text(text, encoding="ascii")
    return "CI=true, where everything is installed, but maka is missing (install make)"


def a_workflow_left_out(copy, _):
    copy.args = ("clang",)
    return "sanitize (CI=true runs every workflow)"


def in_tests_cmakelists(copy, old, new):
    path = copy.folder / "tests" / "CMakeLists.txt"
    text = path.read_text(encoding="utf-8")
    assert old in text, f"tests/CMakeLists.txt holds no {old!r}"
    path.write_text(text.replace(old, new, 1), encoding="utf-8")


def a_presets_filter(copy, _):
    with copy.presets() as presets:
        named(presets["testPresets"], "gcc")["filter"]["exclude"] = {"name": "bank"}
    return "tests/bank_checks_test.py (no workflow runs it)"


def a_pass_expression(copy, _):
    # A check whose phrase changed fails its case; CTest would see only the regular expression.
    keys = copy.folder / "tests" / "keys_test.py"
    keys.write_text(keys.read_text(encoding="utf-8").replace('"creates a constant"', '"makes a constant"'),
                    encoding="utf-8")
    path = copy.folder / "tests" / "CMakeLists.txt"
    path.write_text(path.read_text(encoding="utf-8") + f'set_tests_properties({KEYS_TEST} PROPERTIES '
                    'PASS_REGULAR_EXPRESSION "in [0-9.]+s")\n', encoding="utf-8")
    return f"{KEYS_TEST}: keys_test.py::test_the_key_is_the_one_choice_the_compiler_takes[1] " \
        f"(failed, where CTest counted {KEYS_TEST} passed)"


def sanitizers_after_the_targets(copy, _):
    path = copy.folder / "CMakeLists.txt"
    text = path.read_text(encoding="utf-8")
    block = re.search(r"^if\(QUIZ_SANITIZE\)\n.*?^endif\(\)\n", text, re.MULTILINE | re.DOTALL)[0]
    path.write_text(text.replace(block, "") + block, encoding="utf-8")
    return SANITIZERS_TEST


def a_test_file_left_out_of_the_sanitize_build(copy, _):
    keys = f"  quiz_add_test({KEYS_TEST} keys_test.py ARGS ${{program}} --cxx ${{CMAKE_CXX_COMPILER}})\n"
    in_tests_cmakelists(copy, keys, "")
    in_tests_cmakelists(copy, "  if(NOT QUIZ_SANITIZE)\n", "  if(NOT QUIZ_SANITIZE)\n" + keys)
    return "tests/keys_test.py (not run in sanitize, where the other native workflows run it)"


def what_pytest_is_kept_from_collecting(copy, _):
    """Tests of the source that pytest is kept from collecting, each in another way."""
    tests = copy.folder / "tests"
    (tests / "orphan_test.py").write_text("def test_it():\n    pass\n", encoding="ascii")
    in_tests_cmakelists(copy, "keys_test.py ARGS ${program} --cxx ${CMAKE_CXX_COMPILER})",
                        'keys_test.py ARGS ${program} --cxx ${CMAKE_CXX_COMPILER} -k "not 5")')
    with open(tests / "keys_test.py", "a", encoding="ascii") as keys:
        keys.write("\n\nclass Checks:\n    def test_more(self):\n        assert False\n")
    with open(tests / "conftest.py", "a", encoding="ascii") as conftest:
        conftest.write("\n\ndef pytest_collection_modifyitems(items):\n"
                       "    items[:] = [item for item in items if not item.name.endswith('[4]')]\n")
    return ["tests/orphan_test.py (no workflow runs it)",
            "tests/keys_test.py: Checks::test_more, test_the_key_is_the_one_choice_the_compiler_takes[4], "
            "test_the_key_is_the_one_choice_the_compiler_takes[5] (no workflow runs it)"]


def registrations_of_what_is_not_there(copy, _):
    """A test file renamed, and a test function that a registration names."""
    tests = copy.folder / "tests"
    (tests / "bank_checks_test.py").rename(tests / "bank_check_test.py")
    terminal = tests / "terminal_test.py"
    old = PAUSE_KEYS_FUNCTION.removeprefix("terminal_test.py::")
    terminal.write_text(terminal.read_text(encoding="utf-8").replace(f"def {old}(", f"def {old}_again("),
                        encoding="utf-8")
    lines = (tests / "CMakeLists.txt").read_text(encoding="utf-8").splitlines()
    line = {name: next(number for number, text in enumerate(lines, 1) if f"quiz_add_test({name} " in text)
            for name in (BANK_CHECKS_TEST, PAUSE_KEYS_TEST)}
    return [f"tests/CMakeLists.txt:{line[BANK_CHECKS_TEST]}: {BANK_CHECKS_TEST} runs tests/bank_checks_test.py, "
            "which is not there",
            f"tests/CMakeLists.txt:{line[PAUSE_KEYS_TEST]}: {PAUSE_KEYS_TEST} runs tests/{PAUSE_KEYS_FUNCTION}, "
            "which tests/terminal_test.py does not define"]


def only(*tests):
    """A test preset's filter that keeps `tests` alone."""
    return "^(" + "|".join(map(re.escape, tests)) + ")$"


# The keys' test is the quickest of those that run the program.
KEYS_AND_BANK_CHECKS = only(KEYS_TEST, BANK_CHECKS_TEST)
# Copies broken in one or more ways, each of which the run must name: (the workflows kept,
# each with the pattern of the tests it runs, the test files kept, and the breaks by name,
# each of which returns the failure, or failures, that the run must name). The breaks of
# one copy are put in one after another, and each leaves the others' failures as they are.
COPIES = [
    # Its workflows cannot start (clang++ hidden): what the others must show needs no build.
    ({"clang": only(KEYS_TEST), "sanitize": only(KEYS_TEST)}, [], {
        "a tool that a workflow needs": missing_tool,
        "a tool that no workflow needs to start": misnamed_row,
        "a workflow left out": a_workflow_left_out,
    }),
    # Each workflow's tests skip for a tool of their own that is missing.
    ({"gcc": only(KEYS_TEST), "windows-x64": only(CONSOLE_TEST), "windows-x86": only(WINESERVER_START)},
     ["keys_test.py", "console_test.py", "wineprefix.py"], {
        "pytest": missing_pytest,
        "a Python module": missing_module,
        "the 32-bit loader": missing_loader,
    }),
    ({"gcc": only(KEYS_TEST, BANK_CHECKS_TEST, PAUSE_KEYS_TEST)}, ["keys_test.py", "bank_checks_test.py",
                                                                   "terminal_test.py"], {
        "tests that no workflow runs": what_pytest_is_kept_from_collecting,
        "registrations of what is not there": registrations_of_what_is_not_there,
    }),
    ({"gcc": KEYS_AND_BANK_CHECKS}, ["keys_test.py", "bank_checks_test.py"], {
        "a test left out by a test preset's filter": a_presets_filter,
        "a failure that CTest's pass expression hides": a_pass_expression,
    }),
    # The sanitize build runs its own test alone, once the keys' test is left out.
    ({"gcc": only(KEYS_TEST), "sanitize": only(KEYS_TEST, SANITIZERS_TEST)}, ["keys_test.py", "sanitizers_test.py"], {
        "a sanitize build without its sanitizers": sanitizers_after_the_targets,
        "a test file left out of the sanitize build": a_test_file_left_out_of_the_sanitize_build,
    }),
]
BROKEN = [name for _, _, breaks in COPIES for name in breaks]


def the_kernel_cannot_run_32_bit_programs(copy, scratch):
    # As CONTRIBUTING.md shows it: a file that the kernel refuses as the 32-bit loader.
    loader = scratch / "no-32-bit-loader"
    loader.write_bytes(b"\177ELF\1")
    loader.chmod(0o755)
    copy.configure("windows-x86", "QUIZ_WINE_LOADER", str(loader))
    return None


def a_build_folder_kept_from_a_no_loader_configure(copy, scratch):
    # As a contributor may have run CONTRIBUTING.md's configure in the preset's own folder.
    loader = scratch / "no-32-bit-loader"
    loader.write_bytes(b"\177ELF\1")
    loader.chmod(0o755)
    tools.check(["cmake", "--preset", "windows-x86", f"-DQUIZ_WINE_LOADER={loader}"], cwd=copy.folder)
    return None


# The Wine prefix's server started and ended: a server left running fails the run.
WINE_SERVER = {"windows-x86": only(WINESERVER_START, WINESERVER_STOP)}, ["wineprefix.py"]
# The one skip that CI=true accepts, as the summary groups it: both of the prefix's tests, for the one reason.
SKIPPED_32 = f"skipped ({tools.unrunnable(32)}): {WINESERVER_START}, {WINESERVER_STOP}"
ACCEPTED = {"a kernel that cannot run 32-bit programs": (*WINE_SERVER, the_kernel_cannot_run_32_bit_programs)}
# Cases that pass as a fresh folder would.
KEPT = {"a build folder kept from a configure with another loader": (*WINE_SERVER,
                                                                     a_build_folder_kept_from_a_no_loader_configure)}


@pytest.fixture(scope="module")
def runs():
    """Each break of COPIES, ACCEPTED and KEPT: what it must say, and how run-all.sh ended on its
    copy. The copies run side by side, the one that makes a Wine prefix, the longest, first."""

    def run(scratch, kept, files, breaks):
        scratch.mkdir()
        copy = Copy(scratch / "quiz", kept, files)
        try:
            expected = {name: broken(copy, scratch) for name, broken in breaks.items()}
            ran = run_all(copy.folder, *copy.args, env=copy.env)
            return {name: (failure, ran) for name, failure in expected.items()}
        finally:
            # A wineserver of the copy's own ends with it, whatever the outcome: one left
            # persistent would outlive the folder.
            for prefix in copy.folder.glob("build/*/wineprefix") if os.path.exists(WINESERVER) else ():
                tools.run([WINESERVER, "--kill"], env={**os.environ, "WINEPREFIX": str(prefix)},
                          stdin=subprocess.DEVNULL)

    copies = [(kept, files, {name: broken}) for name, (kept, files, broken) in {**KEPT, **ACCEPTED}.items()]
    with tempfile.TemporaryDirectory() as folder, \
            concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        futures = [pool.submit(run, pathlib.Path(folder) / str(number), *copy)
                   for number, copy in enumerate(copies + COPIES)]
        return {name: outcome for future in futures for name, outcome in future.result().items()}


@pytest.mark.parametrize("case", BROKEN)
def test_with_ci_true_what_never_ran_fails_the_run(runs, case):
    expected, done = runs[case]
    failed = re.findall(r"^failed: (.*)$", done.said, re.MULTILINE)
    expected = [expected] if isinstance(expected, str) else expected
    unnamed = [failure for failure in expected if not failed or failure not in failed[-1]]
    named = done.returncode == 1 and not unnamed  # not in the assert, which would show it all
    assert named, f"{case}: tests/run-all.sh ended with {done.returncode} and failed: {failed[-1:]}, " \
        f"where 1 and failed: ...{unnamed}... are expected\n{done.said[-3000:]}"


@pytest.mark.parametrize("case", ACCEPTED)
def test_with_ci_true_the_one_declared_skip_passes(runs, case):
    _, done = runs[case]
    assert done.returncode == 0, f"{case}: tests/run-all.sh ended with {done.returncode}\n{done.said[-3000:]}"
    assert SKIPPED_32 in done.said.splitlines(), done.said[-3000:]


@pytest.mark.parametrize("case", KEPT)
def test_with_ci_true_a_kept_build_folder_runs_as_a_fresh_one(runs, case):
    """Its workflow configured afresh: the build's own loader runs the tests, or, where this
    kernel cannot run 32-bit programs, skips them for that reason alone."""
    _, done = runs[case]
    if summarize.kernel_refuses(LOADER_32):
        expected = SKIPPED_32
    else:
        expected = "windows-x86: 2 passed, 0 skipped, 0 failed"
    passed = done.returncode == 0 and expected in done.said.splitlines()  # not in the assert
    assert passed, f"{case}: tests/run-all.sh ended with {done.returncode}, where 0 and {expected!r} are expected\n" \
        f"{done.said[-3000:]}"
