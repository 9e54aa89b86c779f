"""A test whose tool is missing reports itself skipped, with the package to install, and
so do the unit tests where GoogleTest was missing when the build was configured; a script
never skips only some of its cases."""

import os
import pathlib
import sys
import tempfile

import quiztest

HERE = pathlib.Path(__file__).resolve().parent
NOWHERE = "/nonexistent"
NO_WINE32 = quiztest.missing("Wine's wine loader", "wine")
NO_GOOGLETEST = "GoogleTest was missing when this build was configured" + quiztest.install_hint("GTest")

# name: (the test's command, with a PATH that holds nothing; what it must say)
CASES = {
    "valgrind for memcheck": (["answers_test.py", "--program", "quiz", "--", "valgrind"],
                              quiztest.missing("valgrind", "valgrind")),
    "strace for flush": (["flush_test.py", "--program", "quiz"], quiztest.missing("strace", "strace")),
    "make for the usual commands": (["usual_commands_test.py"], quiztest.missing("make", "make")),
    "git for reproducible": (["reproducible_test.py", "--program", "quiz.exe", "--windows", "x64"],
                             quiztest.missing("git", "git")),
    "clang-format": (["run_tool.py", "clang-format", "--version"], quiztest.missing("clang-format", "clang-format")),
    "clang-tidy": (["run_tool.py", "clang-tidy", "--version"], quiztest.missing("clang-tidy", "clang-tidy")),
    "Wine's 32-bit loader": (["answers_test.py", "--program", "quiz.exe", "--windows", "x86", "--",
                              f"{NOWHERE}/wine"], NO_WINE32),
    "Wine's 64-bit loader": (["answers_test.py", "--program", "quiz.exe", "--windows", "x64", "--",
                              f"{NOWHERE}/wine64"], quiztest.missing("Wine's wine64 loader", "wine64")),
    # -S leaves out the site packages, where pefile is.
    "pefile": (["-S", "executable_test.py", "--program", "quiz.exe", "--windows", "x64", "--name", "quiz",
                "--version", "1", "--description", "quiz"],
               quiztest.missing("the Python module pefile", "pefile")),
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
            # Only the kernel's reason is accepted, and only for the 32-bit program.
            "32-bit Wine missing": (skipped_case("windows-x86.answers", f"skipped: {NO_WINE32}"), 1,
                                    f"missing tools: install {quiztest.PACKAGES['wine']} from Debian's packages"),
            "the kernel's reason for the 64-bit program": (
                skipped_case("windows-x64.answers", f"skipped: {accepted}"), 1,
                "CI=true: everything is installed here, so these should have run: windows-x64.answers"),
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
        _, compiler, _, workflow = next(row for row in quiztest.read_packages() if row[0] == "cross")
        reason = f"no {compiler}{quiztest.install_hint(compiler)}"
        for ci, status in (("true", 1), ("", 0)):
            with self.subTest(CI=ci):
                done = self.assertRuns([sys.executable, HERE / "summarize.py", "--not-run", f"{workflow}: {reason}"],
                                       status=status, env={**os.environ, "CI": ci})
                self.assertIn(f"skipped ({reason}): the {workflow} workflow", done.stdout.decode())

    def test_every_reason_names_the_package_of_its_tool(self):
        for name, (_, reason) in CASES.items():
            with self.subTest(name):
                self.assertRegex(reason, r"\(install [^)\s]+\)$")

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
