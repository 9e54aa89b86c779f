"""Runs the built quiz as a process and takes its dialogue apart.

Every test script takes the same arguments:
    --program PATH     the built program
    --windows          the program is the Windows build (CR LF lines, the
                       command processor's pause prompt after the dialogue)
    -- LAUNCHER...     what runs the program (wine, valgrind), if anything
"""

import argparse
import functools
import pathlib
import subprocess
import sys
import unittest

DATA = pathlib.Path(__file__).resolve().parent / "data"

LINES = 54
TITLE_LINES = 2
LINES_PER_QUESTION = 10
VERDICT_IN_QUESTION = 8
QUESTIONS = 5
GRADE_LINE = TITLE_LINES + QUESTIONS * LINES_PER_QUESTION
VERDICT_TEXT = {"C": b"Correct!", "I": b"Incorrect!"}
TIMEOUT = 60


class Target:
    def __init__(self, program, launcher, windows):
        self.program = program
        self.launcher = launcher
        self.windows = windows
        self.eol = b"\r\n" if windows else b"\n"

    def command(self, *args):
        return [*self.launcher, self.program, *args]

    def run(self, data=b"", **kwargs):
        """Runs the program once with `data` on its standard input."""
        if "stdin" not in kwargs:
            kwargs["input"] = data
        kwargs.setdefault("stdout", subprocess.PIPE)
        kwargs.setdefault("stderr", subprocess.PIPE)
        return subprocess.run(self.command(), timeout=TIMEOUT, check=False, **kwargs)

    @functools.cached_property
    def pause_prompt(self):
        """What the command processor's pause itself writes, measured, not assumed."""
        if not self.windows:
            return b""
        done = subprocess.run([*self.launcher, "cmd", "/c", "pause"], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=TIMEOUT, check=True)
        return done.stdout

    def dialogue_lines(self, stdout):
        """The dialogue's lines without their line ends; fails on anything malformed."""
        tail = self.pause_prompt
        if tail:
            if not stdout.endswith(tail):
                raise AssertionError(f"output does not end in the pause prompt {tail!r}: {stdout[-80:]!r}")
            stdout = stdout[: -len(tail)]
        if not stdout.endswith(self.eol):
            raise AssertionError(f"output does not end in a whole line: {stdout[-80:]!r}")
        lines = stdout[: -len(self.eol)].split(self.eol)
        if self.windows and any(b"\n" in line or b"\r" in line for line in lines):
            raise AssertionError("a line end that is not CR LF")
        return lines


def expected_transcript():
    """The hand-written transcript of one run, with LF line ends."""
    return (DATA / "transcript.out").read_bytes()


def expected_lines(verdicts, grade):
    """The transcript's lines with the verdicts and grade of another run put in."""
    lines = expected_transcript().split(b"\n")[:LINES]
    for number, verdict in enumerate(verdicts):
        lines[TITLE_LINES + number * LINES_PER_QUESTION + VERDICT_IN_QUESTION] = VERDICT_TEXT[verdict]
    lines[GRADE_LINE] = b"Grade = " + str(grade).encode()
    return lines


def main(target_tests=None):
    """Parses the common arguments, then runs the unittest cases of the calling script."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("launcher", nargs="*")
    args, rest = parser.parse_known_args()
    TestCase.target = Target(args.program, args.launcher, args.windows)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


class TestCase(unittest.TestCase):
    target = None

    def assertClean(self, done, status=0):
        self.assertEqual(done.stderr, b"", "standard error")
        self.assertEqual(done.returncode, status, "exit status")
