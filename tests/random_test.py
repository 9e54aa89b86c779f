"""Random bytes on standard input: properties that hold whatever is typed."""

import os
import random
import re

import quiztest

RUNS = int(os.environ.get("QUIZ_RANDOM_RUNS", "3000"))
SEED = int(os.environ.get("QUIZ_RANDOM_SEED", "20261214"))

WHITESPACE = b" \t\n\v\f\r"
LETTERS = b"abcdABCD"
KEYS = b"dabdb"
GRADE = re.compile(rb"Grade = (0|[1-9][0-9]*)")


def answer_like(rng):
    """Five or so answers amid whitespace, mostly the right ones, so that high grades come up too."""
    tokens = [bytes([key if rng.random() < 0.7 else rng.choice(LETTERS + bytes([rng.randrange(256)]))])
              for key in KEYS[: rng.randrange(0, 6)]]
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
    def test_properties_hold_for_random_input(self):
        print(f"seed {SEED}, {RUNS} runs (QUIZ_RANDOM_SEED, QUIZ_RANDOM_RUNS to change)")
        rng = random.Random(SEED)
        for run in range(RUNS):
            data = random_input(rng)
            done = self.target.run(data)
            with self.subTest(run=run, input=data):
                lines = self.target.dialogue_lines(done.stdout)
                self.assertEqual(len(lines), quiztest.LINES)
                verdicts = [lines[quiztest.TITLE_LINES + n * quiztest.LINES_PER_QUESTION
                                  + quiztest.VERDICT_IN_QUESTION] for n in range(quiztest.QUESTIONS)]
                for verdict in verdicts:
                    self.assertIn(verdict, (b"Correct!", b"Incorrect!"))
                grade = GRADE.fullmatch(lines[quiztest.GRADE_LINE])
                self.assertIsNotNone(grade, lines[quiztest.GRADE_LINE])
                self.assertEqual(int(grade[1]), 20 * verdicts.count(b"Correct!"))
                self.assertClean(done)
                if done.returncode or done.stderr:
                    break


if __name__ == "__main__":
    quiztest.main()
