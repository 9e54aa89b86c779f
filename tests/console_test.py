"""quiz.exe at a console, as a double-click gives it: Wine's console on a pseudo-terminal,
answered key by key, then the command processor's pause, which must wait for a key."""

import fcntl
import os
import re
import select
import subprocess
import termios
import time

import quiztest

DEADLINE = 30
LFLAG = 3
# Long enough for a pause that does not wait to be seen ending.
GRACE = 2.0
# Wine's console draws on the terminal with cursor moves in place of blanks.
CONTROL_SEQUENCE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def visible(screen):
    """What the screen shows, without control sequences and without blanks."""
    return re.sub(rb"\s+", b"", CONTROL_SEQUENCE.sub(b"", screen))


class Console(quiztest.TestCase):
    def setUp(self):
        self.master, slave = os.openpty()
        self.addCleanup(os.close, self.master)

        def controlling_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen(self.target.command(), stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                        preexec_fn=controlling_terminal)
        self.addCleanup(os.close, slave)
        self.slave = slave
        self.addCleanup(self.stop)
        self.screen = b""

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stderr.close()

    def expect(self, text):
        """Reads the screen until what it shows ends in `text` (blanks aside)."""
        deadline = time.monotonic() + DEADLINE
        while not visible(self.screen).endswith(visible(text)):
            ready, _, _ = select.select([self.master], [], [], max(deadline - time.monotonic(), 0))
            if not ready:
                self.fail(f"the console never came to show {text!r}; it shows {visible(self.screen)[-200:]!r}")
            self.screen += os.read(self.master, 4096)

    def wait_for_key_reading(self):
        """Waits until Wine's console has set the terminal to pass single unechoed keys, as it
        does when the program first reads; a key typed earlier is echoed by the terminal too."""
        deadline = time.monotonic() + DEADLINE
        while termios.tcgetattr(self.slave)[LFLAG] & termios.ECHO:
            if time.monotonic() > deadline:
                self.fail("the console never started reading keys")
            time.sleep(0.05)  # the terminal has no way to say that its settings changed

    def test_answers_typed_at_the_console_then_the_pause_waits_for_a_key(self):
        lines = quiztest.expected_lines("CCCCC", 100)
        for number, key in enumerate(quiztest.KEYS):
            last_choice = lines[quiztest.question_start(number) + quiztest.READ_AFTER_LINE - 2]
            self.expect(last_choice)
            if number == 0:
                self.wait_for_key_reading()
            # Key by key, each once the console has echoed the one before, as a person types.
            os.write(self.master, bytes([key]))
            self.expect(last_choice + bytes([key]))
            os.write(self.master, b"\r")
        self.expect(b"Correct!" + b"Grade = 100" + self.target.pause_prompt)
        self.assertEqual(visible(self.screen).count(b"Correct!"), 5)
        self.assertNotIn(b"Incorrect!", self.screen)
        with self.assertRaises(subprocess.TimeoutExpired, msg="the pause ended before a key"):
            self.process.wait(timeout=GRACE)
        os.write(self.master, b"x")
        self.assertEqual(self.process.wait(timeout=DEADLINE), 0, "exit status")
        self.assertEqual(self.process.stderr.read(), b"", "standard error")


if __name__ == "__main__":
    quiztest.main()
