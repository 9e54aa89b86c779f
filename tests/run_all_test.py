"""tests/run-all.sh, the summary it ends with, and .ci/run. Without these a contributor or
CI would get a run that passes with a workflow left out or failed, a machine without one
cross compiler failed where that workflow should be reported skipped with its package, a
skip that CI lets through or a workflow whose results cannot be read counted as passed, or
a .ci/run that stops on a fresh Debian image or ends with another status than the tests'.

The workflows are stood in for by a cmake that records which it was asked to run and
leaves the results and release that a real one would; every other call goes to the
real cmake, so the list of presets is the real one. ctest lists a test for a ctest line
of CONTRIBUTING.md only where the build that line names was made. .ci/run's apt-get and
dpkg, and the run-all it calls, are stand-ins too."""

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

import quiztest

SOURCE = quiztest.TESTS.parent
# Where the README says each Windows workflow leaves its release, written out here.
RELEASES = {"windows-x86": "build/windows-x86/quiz-1.0.0-win32.zip",
            "windows-x64": "build/windows-x64/quiz-1.0.0-win64.zip"}
FAKE_CMAKE = """#!/bin/sh
if [ "$1" = --workflow ] && [ "$2" = --preset ]; then
    echo "$3" >>"$RAN"
    mkdir -p "build/$3"
    printf '<testsuite><testcase name="%s.only" status="run"/></testsuite>' "$3" >"build/$3/junit.xml"
    case $3 in {releases}
    esac
    [ "$3" != "$FAILING" ]
    exit
fi
exec {cmake} "$@"
"""
RELEASE = """
        {preset}) echo release >{archive}
            (cd $(dirname {archive}) && sha256sum $(basename {archive}) >$(basename {archive}).sha256) ;;"""
# A workflow that a ctest line of CONTRIBUTING.md names (`ctest --preset windows-x64 -R dialogue`).
NAMED_BY_A_CTEST_LINE = "windows-x64"
# Lists one test for a ctest line whose build exists, none for one whose build was never made.
FAKE_CTEST = """#!/bin/sh
build=
while [ $# -gt 0 ]; do
    case $1 in --preset) build=build/$2 ;; --test-dir) build=$2 ;; esac
    shift
done
if [ -d "$build" ]; then echo 'Total Tests: 1'; else echo 'Total Tests: 0'; fi
"""
ACCEPTED = quiztest.unrunnable_reason(32)


def copy_of_the_tree(scratch, cmake):
    """A copy of the source, and a folder of stand-ins with the fake cmake in it."""
    tree = quiztest.copy_source(pathlib.Path(scratch) / "quiz")
    tools = pathlib.Path(scratch) / "bin"
    tools.mkdir()
    releases = "".join(RELEASE.format(preset=preset, archive=archive) for preset, archive in RELEASES.items())
    quiztest.write_executable(tools / "cmake", FAKE_CMAKE.format(releases=releases, cmake=cmake))
    return tree, tools


def skipped_case(name, output):
    """A junit.xml as CTest writes it, with one passed test and one skipped."""
    return (f'<testsuite><testcase name="gcc.ran" status="run"/><testcase name="{name}" status="notrun">'
            f'<skipped message="Skipped"/><system-out>{output}</system-out></testcase></testsuite>')


class RunAll(quiztest.TestCase):
    def test_every_workflow_runs_and_any_failure_fails_the_run(self):
        presets = json.loads((SOURCE / "CMakePresets.json").read_text(encoding="utf-8"))
        workflows = [preset["name"] for preset in presets["workflowPresets"]]
        cross = {workflow: (compiler, package) for kind, compiler, package, workflow in quiztest.read_packages()
                 if kind == "cross"}
        # The workflow taken away is one that a ctest line of CONTRIBUTING.md names: a line run-all must pass over.
        missing_workflow = NAMED_BY_A_CTEST_LINE
        missing_compiler, missing_package = cross[missing_workflow]
        # name: (the workflow that fails, CMakePresets.json if not the real one, the cross compiler
        # missing, run-all's exit status, what it says last, the workflows it runs)
        cases = {
            "all pass": ("", None, None, 0, f"total: {len(workflows)} passed, 0 failed, 0 skipped", workflows),
            "one fails": ("clang", None, None, 1, "== failed: clang", workflows),
            "the last fails": (workflows[-1], None, None, 1, f"== failed: {workflows[-1]}", workflows),
            "presets cmake cannot read": ("", "{", None, 1, "cmake lists no workflow presets", []),
            f"no {missing_compiler}": ("", None, missing_compiler, 0,
                                       f"total: {len(workflows) - 1} passed, 0 failed, 0 skipped",
                                       [workflow for workflow in workflows if workflow != missing_workflow]),
        }
        for name, (failing, presets_file, hidden, status, last, run) in cases.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                tree, tools = copy_of_the_tree(scratch, self.args.cmake)
                if presets_file is not None:
                    (tree / "CMakePresets.json").write_text(presets_file, encoding="utf-8")
                quiztest.write_executable(tools / "ctest", FAKE_CTEST)
                # The cross compilers, but the one this case takes away.
                for compiler, _ in cross.values():
                    quiztest.write_executable(tools / compiler, "#!/bin/sh\n")
                path = os.environ["PATH"]
                if hidden:
                    (tools / hidden).unlink()
                    path = quiztest.path_without(pathlib.Path(scratch) / "path", lambda name: name == hidden)
                ran = pathlib.Path(scratch) / "ran"
                ran.touch()
                env = {**os.environ, "PATH": f"{tools}{os.pathsep}{path}", "RAN": str(ran), "FAILING": failing}
                env.pop("CI", None)
                done = self.assertRuns(["bash", tree / "tests" / "run-all.sh"], status=status, env=env)
                said = done.stdout.decode()
                self.assertEqual(ran.read_text(encoding="utf-8").split(), run, "the workflows run")
                self.assertEqual(said.splitlines()[-1], last, said[-1500:])
                if hidden:
                    self.assertIn(f"{missing_workflow}: not run\n", said)
                    self.assertIn(f"missing tools: install {missing_package} from Debian's packages", said)

    def test_a_ctest_line_of_contributing_that_runs_nothing_fails_the_run(self):
        # name: (what ctest lists for a line, how CONTRIBUTING.md's ctest lines are changed, what run-all says)
        cases = {
            "a line that selects no test": ("0", lambda text: text, r"CONTRIBUTING\.md: `ctest [^`]*` selects no test"),
            "a line for a build no workflow makes": (
                "1", lambda text: text.replace("ctest --preset gcc ", "ctest --preset gcc-old "),
                r"CONTRIBUTING\.md: `ctest --preset gcc-old` names gcc-old, which no workflow builds"),
            "no ctest line at all": ("1", lambda text: text.replace("\nctest ", "\nctest-gone "),
                                     r"CONTRIBUTING\.md has no ctest line to check"),
        }
        for name, (listed, change, said) in cases.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                tree, tools = copy_of_the_tree(scratch, self.args.cmake)
                contributing = tree / "CONTRIBUTING.md"
                contributing.write_text(change(contributing.read_text(encoding="utf-8")), encoding="utf-8")
                quiztest.write_executable(tools / "ctest", f"#!/bin/sh\necho 'Total Tests: {listed}'\n")
                env = {**os.environ, "PATH": f"{tools}{os.pathsep}{os.environ['PATH']}", "RAN": os.devnull,
                       "FAILING": ""}
                done = self.assertRuns(["bash", tree / "tests" / "run-all.sh", "gcc"], status=1, env=env)
                self.assertRegex(done.stdout.decode(), said)

    def test_every_test_preset_fails_a_run_that_selects_no_test(self):
        """A workflow whose tests were switched off, or a selection that matches nothing, must
        not pass having run nothing: here each preset's build folder holds no test at all."""
        listed = self.assertRuns([self.args.ctest, "--list-presets"], cwd=SOURCE).stdout.decode()
        presets = re.findall(r'^  "([^"]+)"', listed, re.MULTILINE)
        self.assertTrue(presets, listed)
        with tempfile.TemporaryDirectory() as scratch:
            shutil.copy(SOURCE / "CMakePresets.json", scratch)
            for preset in presets:
                with self.subTest(preset):
                    done = quiztest.run_captured([self.args.ctest, "--preset", preset, "-R", "no-such-test"],
                                                 cwd=scratch)
                    self.assertIn(b"No tests were found", done.stdout + done.stderr)
                    self.assertNotEqual(done.returncode, 0, "the run passed")

    def test_ci_refuses_skips_and_results_it_cannot_read(self):
        # name: (the workflow's junit.xml, or None for none at all; the exit status under CI=true; what it says)
        results = {
            "an accepted skip": (skipped_case("windows-x86.dialogue", f"skipped: {ACCEPTED}"), 0,
                                 f"gcc: 1 passed, 1 skipped, 0 failed\nskipped ({ACCEPTED}): windows-x86.dialogue\n"),
            "a tool missing": (skipped_case("native.memcheck", "skipped: valgrind is missing (install valgrind)"), 1,
                               "missing tools: install valgrind from Debian's packages, or run every test in a "
                               "container"),
            # Only the kernel's reason is accepted, and only for the 32-bit program.
            "32-bit Wine missing": (
                skipped_case("windows-x86.dialogue", "skipped: Wine's wine loader is missing (install wine32:i386)"),
                1, "missing tools: install wine32:i386 from Debian's packages"),
            "the kernel's reason for the 64-bit program": (
                skipped_case("windows-x64.dialogue", f"skipped: {ACCEPTED}"), 1,
                "CI=true: everything is installed here, so these should have run: windows-x64.dialogue"),
            "no results": (None, 1, "gcc: its test results (gcc/junit.xml) cannot be read"),
            "results cut short": ("<testsuite><testcase", 1, "gcc: its test results"),
            "results without tests": ("<testsuite/>", 1, "it names no test"),
        }
        for name, (junit, status, said) in results.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as build:
                path = pathlib.Path(build) / "gcc" / "junit.xml"
                if junit is not None:
                    path.parent.mkdir()
                    path.write_text(junit, encoding="utf-8")
                done = self.assertRuns([sys.executable, quiztest.TESTS / "summarize.py", path.relative_to(build)],
                                       status=status, cwd=build, env={**os.environ, "CI": "true"})
                self.assertIn(said, done.stdout.decode())

    def test_a_workflow_that_could_not_start_is_refused_in_ci(self):
        reason = "no i686-w64-mingw32-g++ (install g++-mingw-w64-i686)"
        for ci, status in (("true", 1), ("", 0)):
            with self.subTest(CI=ci):
                done = self.assertRuns([sys.executable, quiztest.TESTS / "summarize.py", "--not-run",
                                        f"windows-x86: {reason}"], status=status, env={**os.environ, "CI": ci})
                self.assertIn(f"skipped ({reason}): the windows-x86 workflow", done.stdout.decode())

    def test_ci_installs_the_package_list_in_an_order_a_fresh_image_takes(self):
        packages = [package for _, _, package, _ in quiztest.read_packages()]
        for status in (0, 1, 3):
            with self.subTest(tests_status=status), tempfile.TemporaryDirectory() as scratch:
                tree, tools = copy_of_the_tree(scratch, self.args.cmake)
                log = pathlib.Path(scratch) / "log"
                quiztest.write_executable(tools / "apt-get", f'#!/bin/sh\necho "apt-get $*" >>{log}\n')
                quiztest.write_executable(tools / "dpkg", f'#!/bin/sh\necho "dpkg $*" >>{log}\n')
                quiztest.write_executable(tree / "tests" / "run-all.sh",
                                          f"#!/bin/sh\necho run-all >>{log}\nexit {status}\n")
                env = {**os.environ, "PATH": f"{tools}{os.pathsep}{os.environ['PATH']}", "CI": "true"}
                self.assertRuns(["bash", tree / ".ci" / "run"], status=status, env=env, stdin=subprocess.DEVNULL)
                calls = [call for call in log.read_text(encoding="utf-8").splitlines()
                         if not call.startswith("dpkg --print")]
                installs = [call.split()[4:] for call in calls if call.startswith("apt-get install ")]
                self.assertEqual(installs, [packages], "what .ci/run installs")
                # A fresh image knows no package of the i386 architecture until it is added and
                # the lists are fetched again ("Unable to locate package wine32:i386").
                self.assertEqual([call.split()[:2] for call in calls],
                                 [["dpkg", "--add-architecture"], ["apt-get", "update"], ["apt-get", "install"],
                                  ["run-all"]], calls)
                self.assertEqual(calls[0], "dpkg --add-architecture i386")


if __name__ == "__main__":
    quiztest.main(runs_program=False)
