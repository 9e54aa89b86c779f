"""The quiz's keys as the compiler gives them: each question asks what C++ itself decides
(the keyword that makes a constant, the declaration of a two-dimensional array, the
characters 10, 7 and 9), so the compiler is the oracle of its answer. Without this a key
changed to another choice the way a key change is made (KEYS and the transcript with it)
would pass every other test, and a player who knows C++ would be told "Incorrect!"; so
would two choices that C++ reads alike, of which only one can be the key.

The choices are those the built program shows, and its key of each question the letter
it judges right; each choice is compiled in a declaration that C++ accepts only of a
right answer, with the build's own compiler."""

import concurrent.futures
import os
import pathlib
import re
import subprocess
import tempfile

import pytest

import dialogue
import tools

LETTERS = "abcd"
CHOICE_LINE = re.compile(rb"^\t ([a-d])\. (.*)$")


def character(code):
    """A check that C++ reads the string literal of {choice} as the one character `code`."""
    return f'static_assert(sizeof("{{choice}}") == 2 && "{{choice}}"[0] == {code});'


# What each question asks, by its number: a phrase of its prompt, and a translation unit that
# compiles only where {choice} is a right answer.
ASKED = {
    1: ("creates a constant", "#include <type_traits>\n{choice} int value = 1;\n"
                              "static_assert(std::is_const_v<decltype(value)>);"),
    2: ("2-dimensional array", "#include <type_traits>\n{choice};\n"
                               "static_assert(std::rank_v<decltype(numbers)> == 2);"),
    3: ("a newline", character(10)),
    4: ("an audible alert", character(7)),
    5: ("a tab", character(9)),
}


def shown_questions(target):
    """The prompt and the four choices of each question, as the program shows them."""
    done = target.run(b"")
    lines = done.stdout.split(b"\n")
    questions = []
    for number in range(dialogue.QUESTIONS):
        start = dialogue.question_start(number)
        choices = [CHOICE_LINE.match(line) for line in lines[start + 2:start + 6]]
        assert all(choices), f"{dialogue.TEXTS_FROM}: question {number + 1}'s choices: {lines[start + 2:start + 6]}"
        assert [match[1].decode() for match in choices] == list(LETTERS)
        questions.append((lines[start].decode("ascii"), [match[2].decode("ascii") for match in choices]))
    return questions


def judged_right(target):
    """The letters that the program judges right at each question: one run for each letter."""
    right = [[] for _ in range(dialogue.QUESTIONS)]
    for letter in LETTERS:
        done = target.run(letter.encode() * dialogue.QUESTIONS + b"\n")
        lines = done.stdout.split(b"\n")
        for number in range(dialogue.QUESTIONS):
            if lines[dialogue.question_start(number) + dialogue.VERDICT_IN_QUESTION] == b"Correct!":
                right[number].append(letter)
    return right


def compiles(compiler, source, text):
    source.write_text(text + "\n", encoding="ascii")
    done = tools.run([compiler, "-std=c++17", "-fsyntax-only", source], stdin=subprocess.DEVNULL, timeout=120)
    return done.returncode == 0


@pytest.fixture(scope="module")
def oracle(option, target):
    """For each question: its prompt, the letters whose choices the compiler takes as right,
    and the letters the program judges right."""
    questions = shown_questions(target)
    with tempfile.TemporaryDirectory() as folder, \
            concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        taken = {(number, letter): pool.submit(compiles, option("cxx"), pathlib.Path(folder) / f"{number}{letter}.cpp",
                                               ASKED[number + 1][1].replace("{choice}", choice))
                 for number, (_, choices) in enumerate(questions) for letter, choice in zip(LETTERS, choices)}
        agreed = [[letter for letter in LETTERS if taken[number, letter].result()] for number in range(len(questions))]
    return [(prompt, agreed[number], judged) for number, ((prompt, _), judged)
            in enumerate(zip(questions, judged_right(target)))]


@pytest.mark.parametrize("number", ASKED)
def test_the_key_is_the_one_choice_the_compiler_takes(oracle, number):
    prompt, agreed, judged = oracle[number - 1]
    phrase = ASKED[number][0]
    assert phrase in prompt, f"src/question_bank.cpp: question {number} no longer asks of {phrase!r}: {prompt!r}"
    assert len(agreed) == 1, f"src/question_bank.cpp: question {number}: the compiler takes choices {agreed} as right"
    assert judged == agreed, \
        f"src/question_bank.cpp: question {number}'s key is {' and '.join(judged) or 'no letter'}, " \
        f"where the compiler takes choice {agreed[0]}"
