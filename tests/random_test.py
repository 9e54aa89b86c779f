"""Random bytes on standard input, each run's dialogue checked against a small model of the judging."""

import concurrent.futures
import os
import random

import dialogue
import quiztest

RUNS = int(os.environ.get("QUIZ_RANDOM_RUNS", "1000"))
SEED = int(os.environ.get("QUIZ_RANDOM_SEED", "20261214"))

LETTERS = b"abcdABCD"


def answer_like(rng):
    """Up to five answers amid whitespace, mostly the right ones, so that high grades come up too."""
    tokens = [bytes([key if rng.random() < 0.7 else rng.choice(LETTERS + bytes([rng.randrange(256)]))])
              for key in dialogue.KEYS[: rng.randrange(0, 6)]]
    tokens += [rng.randbytes(rng.randrange(3)) for _ in range(rng.randrange(2))]
    return b"".join(bytes(rng.choices(dialogue.WHITESPACE, k=rng.randrange(3))) + token for token in tokens)


def random_input(rng):
    """Mixes of plain random bytes, whitespace-heavy and letter-heavy input, and answer-like lines."""
    length = rng.choice([0, 1, 2, 5, 10, rng.randrange(0, 64), rng.randrange(0, 4096)])
    mix = rng.randrange(4)
    if mix == 3:
        return answer_like(rng)
    if mix == 0:
        return rng.randbytes(length)
    pool = dialogue.WHITESPACE if mix == 1 else LETTERS
    return bytes(rng.choice(pool) if rng.random() < 0.8 else rng.randrange(256) for _ in range(length))


class RandomInput(quiztest.TestCase):
    def test_dialogue_follows_the_model_for_random_input(self):
        print(f"seed {SEED}, {RUNS} runs (QUIZ_RANDOM_SEED, QUIZ_RANDOM_RUNS to change)")
        rng = random.Random(SEED)
        inputs = [random_input(rng) for _ in range(RUNS)]
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 1) as pool:
            runs = pool.map(self.target.run, inputs)
            for number, (data, done) in enumerate(zip(inputs, runs)):
                verdicts = dialogue.expected_verdicts(data, self.target.windows)
                with self.subTest(run=number, input=data, verdicts=verdicts):
                    self.assertDialogue(done, dialogue.expected_lines(verdicts, dialogue.grade_for(verdicts)))


if __name__ == "__main__":
    quiztest.main()
