"""tests/run-all.sh and .ci/run themselves: run-all runs every workflow preset there is,
each even when an earlier one failed, and its exit status says whether they all passed;
.ci/run installs the package list and exits with the tests' status.

The workflows are stood in for by a cmake that records which it was asked to run and
leaves the results and release that a real one would; every other call goes to the
real cmake, so the list of presets is the real one. .ci/run's apt-get and dpkg, and the
run-all it calls, are stand-ins too."""

import json
import os
import pathlib
import shutil
import stat
import subprocess
import tempfile

import quiztest

SOURCE = quiztest.TESTS.parent
FAKE_CMAKE = """#!/bin/sh
if [ "$1" = --workflow ] && [ "$2" = --preset ]; then
    echo "$3" >>"$RAN"
    mkdir -p "build/$3"
    printf '<testsuite><testcase name="%s.only" status="run"/></testsuite>' "$3" >"build/$3/junit.xml"
    archive=$(sed -n "s|^cmake --workflow --preset $3 *# *||p" README.md)
    if [ -n "$archive" ]; then
        echo release >"$archive"
        (cd "$(dirname "$archive")" && sha256sum "$(basename "$archive")" >"$(basename "$archive").sha256")
    fi
    [ "$3" != "$FAILING" ]
    exit
fi
exec {cmake} "$@"
"""
# Lists one test for whatever a ctest line of the README selects.
FAKE_CTEST = "#!/bin/sh\necho 'Total Tests: 1'\n"


def executable(path, text):
    path.write_text(text, encoding="utf-8")
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


def copy_of_the_tree(scratch):
    tree = pathlib.Path(scratch) / "quiz"
    shutil.copytree(SOURCE, tree, ignore=shutil.ignore_patterns("build", ".git", "__pycache__"))
    tools = pathlib.Path(scratch) / "bin"
    tools.mkdir()
    return tree, tools


class RunAll(quiztest.TestCase):
    def test_every_workflow_runs_and_any_failure_fails_the_run(self):
        presets = json.loads((SOURCE / "CMakePresets.json").read_text(encoding="utf-8"))
        workflows = [preset["name"] for preset in presets["workflowPresets"]]
        # name: (the workflow that fails, CMakePresets.json if not the real one, run-all's exit
        # status, what it says last, the workflows it runs)
        cases = {
            "all pass": ("", None, 0, f"total: {len(workflows)} passed, 0 failed, 0 skipped", workflows),
            "one fails": ("clang", None, 1, "== failed: clang", workflows),
            "the last fails": (workflows[-1], None, 1, f"== failed: {workflows[-1]}", workflows),
            "presets cmake cannot read": ("", "{", 1, "cmake lists no workflow presets", []),
        }
        for name, (failing, presets_file, status, last, run) in cases.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                tree, tools = copy_of_the_tree(scratch)
                if presets_file is not None:
                    (tree / "CMakePresets.json").write_text(presets_file, encoding="utf-8")
                executable(tools / "cmake", FAKE_CMAKE.replace("{cmake}", self.args.cmake))
                executable(tools / "ctest", FAKE_CTEST)
                # The cross compilers whose absence would skip a Windows workflow.
                for kind, compiler, _, _ in quiztest.read_packages():
                    if kind == "cross":
                        executable(tools / compiler, "#!/bin/sh\n")
                ran = pathlib.Path(scratch) / "ran"
                ran.touch()
                env = {**os.environ, "PATH": f"{tools}{os.pathsep}{os.environ['PATH']}", "RAN": str(ran),
                       "FAILING": failing}
                env.pop("CI", None)
                done = self.assertRuns(["bash", tree / "tests" / "run-all.sh"], status=status, env=env)
                self.assertEqual(ran.read_text(encoding="utf-8").split(), run, "the workflows run")
                said = done.stdout.decode().splitlines()
                self.assertEqual(said[-1], last, done.stdout.decode()[-1500:])

    def test_ci_installs_the_package_list_and_exits_with_the_tests_status(self):
        packages = [package for _, _, package, _ in quiztest.read_packages()]
        for status in (0, 1, 3):
            with self.subTest(tests_status=status), tempfile.TemporaryDirectory() as scratch:
                tree, tools = copy_of_the_tree(scratch)
                log = pathlib.Path(scratch) / "log"
                executable(tools / "apt-get", f'#!/bin/sh\necho "apt-get $*" >>{log}\n')
                executable(tools / "dpkg", f'#!/bin/sh\necho "dpkg $*" >>{log}\n')
                executable(tree / "tests" / "run-all.sh", f"#!/bin/sh\necho run-all >>{log}\nexit {status}\n")
                env = {**os.environ, "PATH": f"{tools}{os.pathsep}{os.environ['PATH']}", "CI": "true"}
                self.assertRuns(["bash", tree / ".ci" / "run"], status=status, env=env, stdin=subprocess.DEVNULL)
                calls = log.read_text(encoding="utf-8").splitlines()
                installs = [call.split()[4:] for call in calls if call.startswith("apt-get install ")]
                self.assertEqual(installs, [packages], "what .ci/run installs")
                # A package of the i386 architecture, on a machine that has none but its own.
                self.assertIn("dpkg --add-architecture i386", calls)
                self.assertEqual(calls[-1], "run-all", "the tests run last, after the installs")


if __name__ == "__main__":
    quiztest.main(runs_program=False)
