"""Every line reaches the operating system on its own, as soon as it ends.

Piped output is fully buffered, so only the program's own flushes put it out
line by line; strace shows each write call that standard output receives.
"""

import re
import tempfile

import dialogue
import quiztest

WRITE = re.compile(r'write\(1, "((?:\\x[0-9a-f]{2})*)", \d+\)')


class Flush(quiztest.TestCase):
    def test_each_line_is_one_write(self):
        with tempfile.NamedTemporaryFile() as trace:
            strace = quiztest.Target(self.target.program,
                                     ["strace", "-o", trace.name, "-e", "trace=write", "-xx", "-s", "1000"],
                                     windows=False)
            done = strace.run(dialogue.KEYS + b"\n")
            writes = [bytes.fromhex(m[1].replace("\\x", "")) for m in WRITE.finditer(trace.read().decode())]
        expected = [line + b"\n" for line in dialogue.all_right_lines()]
        self.assertEqual(writes, expected)
        self.assertEqual(b"".join(writes), done.stdout)


if __name__ == "__main__":
    quiztest.main(needs=["strace"])
