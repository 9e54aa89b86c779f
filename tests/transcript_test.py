"""One whole run against its hand-written transcript, byte for byte."""

import quiztest


def check_transcript(test, target):
    done = target.run((quiztest.DATA / "transcript.in").read_bytes())
    expected = quiztest.expected_transcript().replace(b"\n", target.eol) + target.pause_prompt
    test.assertEqual(done.stdout.decode("ascii", errors="replace"), expected.decode("ascii"), quiztest.outcome(done))
    test.assertClean(done)


class Transcript(quiztest.TestCase):
    def test_whole_run_matches_transcript(self):
        check_transcript(self, self.target)


if __name__ == "__main__":
    quiztest.main()
