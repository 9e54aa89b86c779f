"""Random bytes on standard input, each run's dialogue checked against a small model of the judging."""

import concurrent.futures
import os
import random

import quiztest

RUNS = int(os.environ.get("QUIZ_RANDOM_RUNS", "1000"))
SEED = int(os.environ.get("QUIZ_RANDOM_SEED", "20261214"))

WHITESPACE = b" \t\n\v\f\r"
LETTERS = b"abcdABCD"
CTRL_Z = b"\x1a"


def expected_verdicts(data, windows):
    """The judging, written apart from the program: skip the blanks, take one byte; once the
    input has ended this question and every later one is wrong. Windows' text-mode input
    ends at Ctrl-Z."""
    if windows:
        data = data.split(CTRL_Z, 1)[0]
    verdicts = ""
    position = 0
    for key in quiztest.KEYS:
        while position < len(data) and data[position] in WHITESPACE:
            position += 1
        if position < len(data) and data[position] == key:
            verdicts += "C"
        else:
            verdicts += "I"
        position += 1
    return verdicts


def answer_like(rng):
    """Up to five answers amid whitespace, mostly the right ones, so that high grades come up too."""
    tokens = [bytes([key if rng.random() < 0.7 else rng.choice(LETTERS + bytes([rng.randrange(256)]))])
              for key in quiztest.KEYS[: rng.randrange(0, 6)]]
    tokens += [rng.randbytes(rng.randrange(3)) for _ in range(rng.randrange(2))]
    return b"".join(bytes(rng.choices(WHITESPACE, k=rng.randrange(3))) + token for token in tokens)


def random_input(rng):
    """Mixes of plain random bytes, whitespace-heavy and letter-heavy input, and answer-like lines."""
    length = rng.choice([0, 1, 2, 5, 10, rng.randrange(0, 64), rng.randrange(0, 4096)])
    mix = rng.randrange(4)
    if mix == 3:
        return answer_like(rng)
    if mix == 0:
        return rng.randbytes(length)
    pool = WHITESPACE if mix == 1 else LETTERS
    return bytes(rng.choice(pool) if rng.random() < 0.8 else rng.randrange(256) for _ in range(length))


class RandomInput(quiztest.TestCase):
    def test_dialogue_follows_the_model_for_random_input(self):
        print(f"seed {SEED}, {RUNS} runs (QUIZ_RANDOM_SEED, QUIZ_RANDOM_RUNS to change)")
        rng = random.Random(SEED)
        inputs = [random_input(rng) for _ in range(RUNS)]
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 1) as pool:
            runs = pool.map(self.target.run, inputs)
            for number, (data, done) in enumerate(zip(inputs, runs)):
                verdicts = expected_verdicts(data, self.target.windows)
                with self.subTest(run=number, input=data, verdicts=verdicts):
                    self.assertDialogue(done, quiztest.expected_lines(verdicts, 20 * verdicts.count("C")))


if __name__ == "__main__":
    quiztest.main()
