"""A test whose tool is missing reports itself skipped, with the package to install, and
so do the unit tests where GoogleTest was missing when the build was configured; a script
never skips only some of its cases."""

import json
import os
import pathlib
import re
import sys
import tempfile

import quiztest

HERE = pathlib.Path(__file__).resolve().parent
NOWHERE = "/nonexistent"
NO_GOOGLETEST = "GoogleTest was missing when this build was configured (install libgtest-dev)"

# name: (the test's command, with a PATH that holds nothing; what it must say)
CASES = {
    "valgrind for memcheck": (["answers_test.py", "--program", "quiz", "--", "valgrind"],
                              "valgrind is missing (install valgrind)"),
    "strace for flush": (["flush_test.py", "--program", "quiz"], "strace is missing (install strace)"),
    "make for the usual commands": (["usual_commands_test.py"], "make is missing (install make)"),
    "git for reproducible": (["reproducible_test.py", "--program", "quiz.exe", "--windows", "x64"],
                             "git is missing (install git)"),
    "clang-format": (["run_tool.py", "clang-format", "--version"], "clang-format is missing (install clang-format)"),
    "clang-tidy": (["run_tool.py", "clang-tidy", "--version"], "clang-tidy is missing (install clang-tidy)"),
    "Wine's 32-bit loader": (["answers_test.py", "--program", "quiz.exe", "--windows", "x86", "--",
                              f"{NOWHERE}/wine"], "Wine's wine loader is missing (install wine32:i386)"),
    "Wine's 64-bit loader": (["answers_test.py", "--program", "quiz.exe", "--windows", "x64", "--",
                              f"{NOWHERE}/wine64"], "Wine's wine64 loader is missing (install wine64)"),
    # -S leaves out the site packages, where pefile is.
    "pefile": (["-S", "executable_test.py", "--program", "quiz.exe", "--windows", "x64", "--name", "quiz",
                "--version", "1", "--description", "quiz"],
               "the Python module pefile is missing (install python3-pefile)"),
}


def skipped_case(name, output):
    """A junit.xml as CTest writes it, with one passed test and one skipped."""
    return (f'<testsuite><testcase name="gcc.ran" status="run"/><testcase name="{name}" status="notrun">'
            f'<skipped message="Skipped"/><system-out>{output}</system-out></testcase></testsuite>')


class MissingTools(quiztest.TestCase):
    def test_each_missing_tool_skips_its_test_and_names_its_package(self):
        for name, (command, reason) in CASES.items():
            with self.subTest(name):
                arguments = [a if not a.endswith(".py") else str(HERE / a) for a in command]
                done = self.assertRuns([sys.executable, *arguments], status=quiztest.SKIPPED,
                                       env={**os.environ, "PATH": NOWHERE})
                self.assertEqual(done.stdout.decode(), f"skipped: {reason}\n")

    def test_a_script_skips_whole_or_not_at_all(self):
        # name: (the script's cases, its exit status, the start of what it prints)
        scripts = {
            "its one case skips": ("def test_a(self): quiztest.skip('no namespace here')\n",
                                   quiztest.SKIPPED, b"skipped: no namespace here\n"),
            "both cases skip": ("def test_a(self): quiztest.skip('one')\n"
                                "    def test_b(self): self.skipTest('two')\n",
                                quiztest.SKIPPED, b"skipped: one; two\n"),
            "one of two skips": ("def test_a(self): pass\n    def test_b(self): quiztest.skip('no reason')\n", 1,
                                 b"a case skipped itself, which hides it"),
            "one subtest of two skips": ("def test_a(self):\n"
                                         "        for n in (1, 2):\n"
                                         "            with self.subTest(n):\n"
                                         "                if n == 2: quiztest.skip('no reason')\n", 1,
                                         b"a case skipped itself, which hides it"),
        }
        for name, (cases, status, said) in scripts.items():
            with self.subTest(name):
                script = (f"import quiztest\nclass Script(quiztest.TestCase):\n    {cases}"
                          "quiztest.main(runs_program=False)\n")
                done = self.assertScriptRuns(script, status=status)
                self.assertTrue(done.stdout.startswith(said), done.stdout.decode())

    def test_ci_refuses_skips_and_results_it_cannot_read(self):
        accepted = quiztest.unrunnable_reason(32)
        # name: (the workflow's junit.xml, or None for none at all; the exit status under CI=true; what it says)
        results = {
            "an accepted skip": (skipped_case("windows-x86.answers", f"skipped: {accepted}"), 0,
                                 f"gcc: 1 passed, 1 skipped, 0 failed\nskipped ({accepted}): windows-x86.answers\n"),
            "a tool missing": (skipped_case("native.flush", "skipped: strace is missing (install strace)"), 1,
                               "missing tools: install strace from Debian's packages, or run every test in a "
                               "container"),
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
                done = self.assertRuns([sys.executable, HERE / "summarize.py", path.relative_to(build)],
                                       status=status, cwd=build, env={**os.environ, "CI": "true"})
                self.assertIn(said, done.stdout.decode())

    def test_a_workflow_that_could_not_start_is_refused_in_ci(self):
        reason = "no x86_64-w64-mingw32-g++ (install g++-mingw-w64-x86-64)"
        for ci, status in (("true", 1), ("", 0)):
            with self.subTest(CI=ci):
                done = self.assertRuns([sys.executable, HERE / "summarize.py", "--not-run", f"windows-x64: {reason}"],
                                       status=status, env={**os.environ, "CI": ci})
                self.assertIn(f"skipped ({reason}): the windows-x64 workflow", done.stdout.decode())

    def test_every_package_a_skip_names_is_one_that_ci_installs(self):
        named = {re.search(r"\(install (\S+)\)", reason)[1] for _, reason in CASES.values()}
        named |= {re.search(r"\(install (\S+)\)", NO_GOOGLETEST)[1], *quiztest.PROGRAMS.values(),
                  *quiztest.MODULES.values()}
        # The cross compilers that a Windows workflow skips without: one for each.
        cross = set(re.findall(r'\]="[^|"]+\|([^"]+)"', (HERE / "run-all.sh").read_text(encoding="utf-8")))
        presets = json.loads((HERE.parent / "CMakePresets.json").read_text(encoding="utf-8"))
        windows = [preset for preset in presets["configurePresets"] if "toolchainFile" in preset]
        self.assertEqual(len(cross), len(windows), f"the cross compilers' packages found: {sorted(cross)}")
        ci = (HERE.parent / ".ci" / "run").read_text(encoding="utf-8")
        installed = set(re.search(r"apt-get install ([^>]*)", ci)[1].replace("\\", " ").split())
        self.assertEqual(sorted((named | cross) - installed), [], "packages that .ci/run does not install")

    def test_without_googletest_the_unit_tests_are_one_skipped_test(self):
        with tempfile.TemporaryDirectory() as build:
            self.configure(build, "-DQUIZ_BUILD_TESTS=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", preset="default")
            listed = self.assertRuns([self.args.ctest, "--test-dir", build, "-N", "-L", "unit"]).stdout.decode()
            self.assertIn("Total Tests: 1", listed)
            output = self.assertRuns([self.args.ctest, "--test-dir", build, "-R", r"^unit\.googletest$", "-V"]
                                     ).stdout.decode()
        self.assertIn(f"skipped: {NO_GOOGLETEST}", output)
        self.assertIn("***Skipped", output)


if __name__ == "__main__":
    quiztest.main(runs_program=False)
