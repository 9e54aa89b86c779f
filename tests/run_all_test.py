"""tests/run-all.sh itself: it runs every workflow preset there is, each even when an
earlier one failed, and its exit status says whether they all passed.

The workflows are stood in for by a cmake that records which it was asked to run and
leaves the results and release that a real one would; every other call goes to the
real cmake, so the list of presets is the real one."""

import json
import os
import pathlib
import shutil
import stat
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


class RunAll(quiztest.TestCase):
    def test_every_workflow_runs_and_any_failure_fails_the_run(self):
        presets = json.loads((SOURCE / "CMakePresets.json").read_text(encoding="utf-8"))
        workflows = [preset["name"] for preset in presets["workflowPresets"]]
        # name: (the workflow that fails, run-all's exit status, what it says last)
        cases = {
            "all pass": ("", 0, f"total: {len(workflows)} passed, 0 failed, 0 skipped"),
            "one fails": ("clang", 1, "== failed: clang"),
            "the last fails": (workflows[-1], 1, f"== failed: {workflows[-1]}"),
        }
        for name, (failing, status, last) in cases.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                tree = pathlib.Path(scratch) / "quiz"
                shutil.copytree(SOURCE, tree, ignore=shutil.ignore_patterns("build", ".git", "__pycache__"))
                tools = pathlib.Path(scratch) / "bin"
                tools.mkdir()
                executable(tools / "cmake", FAKE_CMAKE.replace("{cmake}", self.args.cmake))
                executable(tools / "ctest", FAKE_CTEST)
                # The cross compilers whose absence would skip a Windows workflow.
                for compiler in ("i686-w64-mingw32-g++", "x86_64-w64-mingw32-g++"):
                    executable(tools / compiler, "#!/bin/sh\n")
                ran = pathlib.Path(scratch) / "ran"
                env = {**os.environ, "PATH": f"{tools}{os.pathsep}{os.environ['PATH']}", "RAN": str(ran),
                       "FAILING": failing}
                env.pop("CI", None)
                done = self.assertRuns(["bash", tree / "tests" / "run-all.sh"], status=status, env=env)
                self.assertEqual(ran.read_text(encoding="utf-8").split(), workflows, "the workflows run")
                said = done.stdout.decode().splitlines()
                self.assertEqual(said[-1], last, done.stdout.decode()[-1500:])


if __name__ == "__main__":
    quiztest.main(runs_program=False)
