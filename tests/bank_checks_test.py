"""The question bank's own checks, which run as the quiz compiles: each must stop the
compile of a bank that breaks it. Without this a check made weaker than its message (a
key check that lets e through, say) would pass unseen: today's bank is right, so nothing
else ever asks the checks to reject a wrong one.

Each case changes a copy of the sources in one way and compiles the bank with the build's
own compiler; the compile must fail with the message of the check that the change breaks,
and that one alone."""

import concurrent.futures
import functools
import os
import pathlib
import re
import shutil
import tempfile

import pytest

import tools

SOURCES = tools.ROOT / "src"
PLAIN = "every text of the bank is one line of printable ASCII, not ending in a space"
NUMBERED = "the prompts begin with their numbers, 1. to 5., in order"
DIFFERENT = "the four choices of a question are four different texts"
KEYS = "every key is one of the choice letters a to d"
POINTS = "the questions' points must make 100"
MESSAGES = (PLAIN, NUMBERED, DIFFERENT, KEYS, POINTS)
# The second choice of the first question, taken apart: before its text, its text, after.
CHOICE = r'(\{"[^"]*", ")([^"]*)(")'

# name: (the file changed, a regular expression whose first match is replaced, by what,
# the message that must stop the compile)
WRONG_BANKS = {
    "a choice ending in a space": ("question_bank.cpp", CHOICE, r"\1\2 \3", PLAIN),
    "a newline in a choice": ("question_bank.cpp", CHOICE, r"\1\2\\n\3", PLAIN),
    "a tab in a choice": ("question_bank.cpp", CHOICE, r"\1\\t\2\3", PLAIN),
    "a control character in a choice": ("question_bank.cpp", CHOICE, r"\1\2\\x01\3", PLAIN),
    "a byte above 127 in a choice": ("question_bank.cpp", CHOICE, r"\1\2\\xe9\3", PLAIN),
    "a byte 127 in a choice": ("question_bank.cpp", CHOICE, r"\1\2\\x7f\3", PLAIN),
    "an empty choice": ("question_bank.cpp", CHOICE, r"\1\3", PLAIN),
    "a prompt ending in a space": ("question_bank.cpp", r'("1\. [^"]*)(")', r"\1 \2", PLAIN),
    "a prompt numbered out of order": ("question_bank.cpp", r'"2\. ', '"3. ', NUMBERED),
    "a prompt without its number": ("question_bank.cpp", r'"1\. ', '"', NUMBERED),
    "a prompt without the space after its number": ("question_bank.cpp", r'"1\. ', '"1.', NUMBERED),
    "two choices of one text": ("question_bank.cpp", CHOICE, r'{"\2", "\2\3', DIFFERENT),
    "a question's last choice as its first": ("question_bank.cpp", r'(\{)("[^"]*")(, "[^"]*", "[^"]*", )("[^"]*")',
                                              r"\1\4\3\4", DIFFERENT),
    "a key after d": ("question_bank.cpp", r"'[a-d]'\}", "'e'}", KEYS),
    "a key before a": ("question_bank.cpp", r"'[a-d]'\}", "'`'}", KEYS),
    "a capital key": ("question_bank.cpp", r"'([a-d])'\}", lambda match: f"'{match[1].upper()}'}}", KEYS),
    "points that make more than 100": ("question_bank.h", r"points_per_question = \d+", "points_per_question = 25",
                                       POINTS),
    "points that make less than 100": ("question_bank.h", r"points_per_question = \d+", "points_per_question = 15",
                                       POINTS),
}



def compile_bank(compiler, folder):
    return tools.run([compiler, "-std=c++17", "-fsyntax-only", "-I", folder, folder / "question_bank.cpp"], timeout=120)


@pytest.fixture(scope="module")
def compiled(option):
    """Each bank of WRONG_BANKS, and the bank as it stands, compiled side by side, each in a copy of the sources."""
    originals = {name: (SOURCES / name).read_text(encoding="utf-8")
                 for name in ("question_bank.cpp", "question_bank.h")}
    banks = {"as it stands": ("question_bank.cpp", originals["question_bank.cpp"])}
    for name, (file, pattern, replacement, _) in WRONG_BANKS.items():
        changed, count = re.subn(pattern, replacement, originals[file], count=1)
        assert count == 1, f"{name}: {file} holds nothing that {pattern!r} matches"
        banks[name] = (file, changed)
    with tempfile.TemporaryDirectory() as scratch:
        folders = []
        for number, (file, text) in enumerate(banks.values()):
            folders.append(pathlib.Path(shutil.copytree(SOURCES, pathlib.Path(scratch) / str(number))))
            (folders[-1] / file).write_text(text, encoding="utf-8")
        with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
            return dict(zip(banks, pool.map(functools.partial(compile_bank, option("cxx")), folders)))


def test_the_bank_as_it_stands_compiles(compiled):
    done = compiled["as it stands"]
    assert done.returncode == 0, tools.outcome(done)


@pytest.mark.parametrize("name", WRONG_BANKS)
def test_each_check_stops_a_bank_that_breaks_it(compiled, name):
    done = compiled[name]
    said = done.stderr.decode(errors="replace")
    assert done.returncode != 0, f"the compile took the bank with {name}"
    assert [text for text in MESSAGES if text in said] == [WRONG_BANKS[name][3]], said[-2000:]
