"""One whole run against its hand-written transcript, byte for byte."""

import quiztest


class Transcript(quiztest.TestCase):
    def test_whole_run_matches_transcript(self):
        target = self.target
        done = target.run((quiztest.DATA / "transcript.in").read_bytes())
        expected = quiztest.expected_transcript().replace(b"\n", target.eol) + target.pause_prompt
        self.assertEqual(done.stdout.decode("ascii"), expected.decode("ascii"))
        self.assertClean(done)


if __name__ == "__main__":
    quiztest.main()
