"""How a test says that it cannot run here. Without these a contributor whose machine lacks
a tool would meet a failure, or a skip that names no package or the wrong one, instead of
"X is missing (install P)"; a script that hid one of its cases behind a skip, or that
passed having checked nothing (no case selected, no random run asked for); or a Windows
test skipped on a host that can run it (only a kernel that cannot start Wine's loader at
all skips them).

Each reason below is written out as a contributor reads it, not built from the package
list: a row of tests/packages.txt whose name is not the one a test asks for fails here."""

import importlib.util
import os
import pathlib
import sys
import tempfile
import unittest

import quiztest

HERE = quiztest.TESTS
NOWHERE = "/nonexistent"
FAKE_WINE = b"#!/bin/sh\necho wine-8.0\n"

# name: (the tool, the test's command with a PATH that holds nothing ({fake} is a folder with
# a Wine loader that runs and nothing beside it), what it must say)
CASES = {
    "valgrind for memcheck": ("valgrind", ["memcheck_test.py", "--program", "quiz"],
                              "valgrind is missing (install valgrind)"),
    "make for the usual commands": ("make", ["usual_commands_test.py"], "make is missing (install make)"),
    "clang++ for the first command's other compilers": (
        "clang++", ["first_command_test.py", "--case",
                    "FirstCommand.test_builds_and_starts_the_quiz_with_whichever_compiler_the_machine_has"],
        "clang++ is missing (install clang)"),
    "the 32-bit cross compiler for CONTRIBUTING.md's 32-bit skips": (
        "i686-w64-mingw32-g++", ["contributing_test.py", "--case",
                                 "Contributing.test_a_host_that_cannot_run_32_bit_programs_as_shown"],
        "i686-w64-mingw32-g++ is missing (install g++-mingw-w64-i686)"),
    "git for the rebuilds": ("git", ["rebuild_test.py", "--program", "quiz.exe", "--windows", "x64"],
                             "git is missing (install git)"),
    "clang-format": ("clang-format", ["lint_test.py", "--case", "Lint.test_format"],
                     "clang-format is missing (install clang-format)"),
    "clang-tidy": ("clang-tidy", ["lint_test.py", "--case", "Lint.test_tidy"],
                   "clang-tidy is missing (install clang-tidy)"),
    "Wine's 32-bit loader": ("wine", ["dialogue_test.py", "--program", "quiz.exe", "--windows", "x86", "--",
                                      f"{NOWHERE}/wine"], "Wine's wine loader is missing (install wine32:i386)"),
    "Wine's 64-bit loader": ("wine64", ["dialogue_test.py", "--program", "quiz.exe", "--windows", "x64", "--",
                                        f"{NOWHERE}/wine64"], "Wine's wine64 loader is missing (install wine64)"),
    "Wine's wineserver": ("wineserver", ["wineprefix.py", "--program", "quiz.exe", "--windows", "x64", "--",
                                         "{fake}/wine64"], "Wine's wineserver is missing (install wine64)"),
    # -S leaves out the site packages, where pefile is.
    "pefile": ("pefile", ["-S", "release_test.py", "--program", "quiz.exe", "--windows", "x64", "--name", "quiz",
                          "--version", "1", "--description", "quiz"],
               "the Python module pefile is missing (install python3-pefile)"),
}

# name: (the fake loader's bytes, whether the runs are skipped)
LOADERS = {
    # What execve says of a 32-bit ELF file on a kernel without IA32 emulation.
    "a loader the kernel cannot execute": (quiztest.STAND_IN_ELF[32], True),
    # A wrapper script that starts such a loader: "exec: ...: Exec format error", status 126.
    "a wrapper around one": (b"#!/bin/sh\necho \"exec: $0: Exec format error\" >&2\nexit 126\n", True),
    "a loader that runs": (FAKE_WINE, False),
    # Anything else is the tests' to report, not a reason to skip them.
    "a loader that fails otherwise": (b"#!/bin/sh\necho broken >&2\nexit 1\n", False),
    "a loader that fails 126 for another reason": (b"#!/bin/sh\necho 'Permission denied' >&2\nexit 126\n", False),
}
LOADER_PROBE = """
import quiztest
args, _ = quiztest.parse_arguments()
quiztest.run_skippable(quiztest.skip_unless_loader_runs, args)
print("runs")
"""


def tools_asked_for():
    """Every tool that a case of a test script declares it needs (quiztest.needs), and Wine's,
    which the builds name as the launcher (wine, wine64) and wineprefix.py finds beside it."""
    asked = {"wine", "wine64", "wineserver"}
    for path in sorted(HERE.glob("*_test.py")):
        found = importlib.util.spec_from_file_location(path.stem, path)
        module = importlib.util.module_from_spec(found)
        found.loader.exec_module(module)
        for case in quiztest.cases_of(unittest.defaultTestLoader.loadTestsFromModule(module)):
            asked |= set(quiztest.needs_of(case))
    return asked


def script_of(cases):
    """A test script whose one class holds `cases` (its body, indented by four spaces)."""
    return f"import quiztest\nclass Script(quiztest.TestCase):\n    {cases}quiztest.main(runs_program=False)\n"


class Skips(quiztest.TestCase):
    def test_each_missing_tool_skips_its_test_and_names_its_package(self):
        self.assertEqual(tools_asked_for() - {tool for tool, _, _ in CASES.values()}, set(),
                         "tools that a test asks for and that no case here takes away")
        with tempfile.TemporaryDirectory() as fake:
            quiztest.write_executable(pathlib.Path(fake) / "wine64", FAKE_WINE)
            for name, (_, command, reason) in CASES.items():
                with self.subTest(name):
                    arguments = [str(HERE / a) if a.endswith(".py") else a.replace("{fake}", fake) for a in command]
                    env = {**os.environ, "PATH": NOWHERE, "WINEPREFIX": f"{fake}/prefix"}
                    done = self.assertRuns([sys.executable, *arguments], status=quiztest.SKIPPED, env=env)
                    self.assertEqual(done.stdout.decode(), f"skipped: {reason}\n")

    def test_a_name_the_package_list_lacks_fails_rather_than_hint_at_nothing(self):
        done = self.assertScriptRuns(script_of("@quiztest.needs('no-such-tool')\n    def test_a(self): pass\n"),
                                     status=1)
        self.assertIn(b"tests/packages.txt has no row for 'no-such-tool'", done.stderr)

    def test_a_script_skips_whole_or_not_at_all_and_runs_some_case(self):
        # name: (the script's cases, its arguments, its exit status, the start of what it prints)
        scripts = {
            "its one case skips": ("def test_a(self): quiztest.skip('no namespace here')\n", [],
                                   quiztest.SKIPPED, b"skipped: no namespace here\n"),
            "both cases skip": ("def test_a(self): quiztest.skip('one')\n"
                                "    def test_b(self): self.skipTest('two')\n", [],
                                quiztest.SKIPPED, b"skipped: one; two\n"),
            "one of two skips": ("def test_a(self): pass\n    def test_b(self): quiztest.skip('no reason')\n", [], 1,
                                 b"a case skipped itself, which hides it"),
            "one subtest of two skips": ("def test_a(self):\n"
                                         "        for n in (1, 2):\n"
                                         "            with self.subTest(n):\n"
                                         "                if n == 2: quiztest.skip('no reason')\n", [], 1,
                                         b"a case skipped itself, which hides it"),
            "a case that needs a missing tool": ("@quiztest.needs('valgrind')\n    def test_a(self): pass\n"
                                                 "    def test_b(self): pass\n", [], quiztest.SKIPPED,
                                                 b"skipped: valgrind is missing (install valgrind)\n"),
            "a --case that names no case": ("def test_a(self): pass\n", ["--case", "Script.test_b"], 1, b""),
            # A selection that became a filter, or a pattern that a rename left behind.
            "a filter that matches no case": ("def test_a(self): pass\n", ["-ktest_b"], 1, b""),
            "no case at all": ("pass\n", [], 1, b""),
        }
        for name, (cases, arguments, status, said) in scripts.items():
            with self.subTest(name):
                env = {**os.environ, "PATH": NOWHERE} if "missing" in name else None
                done = self.assertScriptRuns(script_of(cases), *arguments, status=status, env=env)
                self.assertTrue(done.stdout.startswith(said), done.stdout.decode())
                if status == 1 and not said:
                    self.assertRegex(done.stderr, rb"no case selected|Error|FAILED", "why it failed")

    def test_random_runs_set_to_none_fail_rather_than_check_nothing(self):
        # The program is never started: the case must fail before it would be.
        done = self.assertRuns([sys.executable, HERE / "dialogue_test.py", "--program", f"{NOWHERE}/quiz",
                                "--case", "Dialogue.test_random_input_follows_the_model"],
                               status=1, env={**os.environ, "QUIZ_RANDOM_RUNS": "0"})
        self.assertIn(b"QUIZ_RANDOM_RUNS: no random run would be checked", done.stderr)

    def test_only_a_loader_the_kernel_cannot_start_skips_the_windows_runs(self):
        reason = b"skipped: this kernel cannot run 32-bit programs, so Wine cannot start the 32-bit quiz.exe here\n"
        with tempfile.TemporaryDirectory() as scratch:
            for name, (content, skipped) in LOADERS.items():
                with self.subTest(name):
                    loader = quiztest.write_executable(pathlib.Path(scratch) / name.replace(" ", "-"), content)
                    done = self.assertScriptRuns(LOADER_PROBE, "--windows", "x86", "--", loader,
                                                 status=quiztest.SKIPPED if skipped else 0)
                    self.assertEqual(done.stdout, reason if skipped else b"runs\n")


if __name__ == "__main__":
    quiztest.main(runs_program=False)
