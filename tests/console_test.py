"""quiz.exe at a console, as a double-click gives it: Wine's console on a pseudo-terminal,
answered key by key, then the command processor's pause. Without it a Windows player
would meet a console that does not take their keys or Ctrl-Z, or a window that closes on
the grade before it can be read."""

import re
import termios
import tty

import dialogue
import quiztest

DEADLINE = 30
# Long enough for a pause that does not wait to be seen ending.
GRACE = 2.0
# Wine's console draws on the terminal with cursor moves in place of blanks.
CONTROL_SEQUENCE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")
# How the console shows a key typed, where not as itself.
ECHO = {dialogue.CTRL_Z[0]: b"^Z"}


def no_suspend_key(attributes):
    """Wine's console leaves the terminal's signal keys on: without a suspend key, Ctrl-Z
    reaches the program, as it does at a Windows console."""
    attributes[tty.CC][termios.VSUSP] = b"\0"  # _POSIX_VDISABLE


def visible(screen):
    """What the screen shows, without control sequences and without blanks."""
    return re.sub(rb"\s+", b"", CONTROL_SEQUENCE.sub(b"", screen))


class Console(quiztest.TestCase):
    def test_answers_typed_at_the_console_then_the_pause_waits_for_a_key(self):
        # name: (the answers typed, each followed by Enter; the verdicts and grade)
        sessions = {
            "every answer": (dialogue.KEYS, "CCCCC", 100),
            # Ctrl-Z then Enter ends a console's input: the rest is wrong, and the
            # window must still wait before it closes on the grade.
            "Ctrl-Z after two answers": (dialogue.KEYS[:2] + dialogue.CTRL_Z, "CCIII", 40),
        }
        for name, (keys, verdicts, grade) in sessions.items():
            with self.subTest(name):
                console = quiztest.PseudoTerminal(self, self.target.command(), settings=no_suspend_key,
                                                  deadline=DEADLINE, shown=visible)
                lines = dialogue.expected_lines(verdicts, grade)
                for number, key in enumerate(keys):
                    last_choice = lines[dialogue.question_start(number) + dialogue.READ_AFTER_LINE - 2]
                    console.expect(last_choice)
                    if number == 0:
                        # Wine's console passes single unechoed keys once the program first
                        # reads; a key typed earlier would be echoed by the terminal too.
                        console.expect_settings(lambda settings: not settings[tty.LFLAG] & termios.ECHO,
                                                "reading keys")
                    # Key by key, each once the console has echoed the one before, as a person types.
                    console.type(bytes([key]))
                    console.expect(last_choice + ECHO.get(key, bytes([key])))
                    console.type(b"\r")
                console.expect(lines[dialogue.GRADE_LINE] + self.target.pause_prompt)
                self.assertEqual(visible(console.screen).count(b"Correct!"), verdicts.count("C"))
                self.assertEqual(visible(console.screen).count(b"Incorrect!"), verdicts.count("I"))
                console.assertStillRunning(GRACE, "the pause ended before a key")
                console.type(b"x")
                self.assertEqual(console.finish(), 0, "exit status")


if __name__ == "__main__":
    quiztest.main()
