"""pytest's own outcomes beside a pass, a failure and a skip, each in a test file put into a
copy of the tests and run as CTest runs a file: each must fail it. Without this a test
marked xfail ("races on a busy machine"), a test body that yields (which pytest never
runs), a second test of the same name (which replaces the first) or an assert on a tuple
(always true) would let CI pass a program with the fault that the test was to catch."""

import subprocess
import sys

import pytest

import tools
from conftest import SKIPPED

# name: (the test file's text, the test that must fail on it: the file itself or a lint of it)
BROKEN = {
    "a test marked xfail": ("import pytest\n\n\n@pytest.mark.xfail(reason='races on a busy machine')\n"
                            "def test_it():\n    assert False\n", "broken_test.py"),
    "a test body that yields": ("def test_it():\n    yield\n    assert False\n", "broken_test.py"),
    "an assert on a tuple": ("def test_it():\n    assert (1 == 2, 'message')\n", "broken_test.py"),
    "two tests of one name": ("def test_it():\n    assert False\n\n\ndef test_it():\n    pass\n",
                              "lint_test.py::test_pyflakes"),
}


@pytest.mark.parametrize("text, failing", BROKEN.values(), ids=BROKEN)
def test_the_outcome_fails_the_file(scratch, text, failing):
    tests = tools.copy_source(scratch / "quiz") / "tests"
    (tests / "broken_test.py").write_text(text, encoding="ascii")
    done = tools.run([sys.executable, "-m", "pytest", tests / failing], cwd=tests, stdin=subprocess.DEVNULL)
    said = (done.stdout + done.stderr).decode(errors="replace")[-2000:]
    failed = done.returncode not in (0, SKIPPED)  # not in the assert, which would show the whole run again
    assert failed, f"tests/{failing} passed with tests/broken_test.py: {said}"
