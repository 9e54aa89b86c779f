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
import tempfile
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
SKIPPED = 77


def run_captured(command, **kwargs):
    """Runs `command` to its end, with whatever it writes in `.stdout` and `.stderr`.

    Output is captured in files, not pipes: a wineserver that the run starts
    inherits them and would hold a pipe open for seconds after the program ends.
    """
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        kwargs.setdefault("stdout", out)
        kwargs.setdefault("stderr", err)
        done = subprocess.run(command, timeout=TIMEOUT, check=False, **kwargs)
        out.seek(0)
        err.seek(0)
        done.stdout, done.stderr = out.read(), err.read()
    return done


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
        return run_captured(self.command(), **kwargs)

    @functools.cached_property
    def pause_prompt(self):
        """What the command processor's pause itself writes, measured, not assumed."""
        if not self.windows:
            return b""
        done = run_captured([*self.launcher, "cmd", "/c", "pause"], stdin=subprocess.DEVNULL)
        if done.returncode != 0:
            raise AssertionError(f"the command processor's pause failed: {done.stderr!r}")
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


def main(add_arguments=None):
    """Parses the common arguments, then runs the unittest cases of the calling script.

    `add_arguments(parser)` adds a script's own; they land in `TestCase.args`.
    """
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("launcher", nargs="*")
    if add_arguments:
        add_arguments(parser)
    args, rest = parser.parse_known_args()
    TestCase.args = args
    TestCase.target = Target(args.program, args.launcher, args.windows)
    result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    # Everything skipped: CTest should say so rather than count a pass.
    sys.exit(SKIPPED if result.testsRun and len(result.skipped) == result.testsRun else 0)


class TestCase(unittest.TestCase):
    target = None
    args = None

    def assertClean(self, done, status=0):
        self.assertEqual(done.stderr, b"", "standard error")
        self.assertEqual(done.returncode, status, "exit status")
