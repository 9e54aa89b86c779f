"""quiz.exe at a console, as a double-click gives it: Wine's console on a pseudo-terminal,
answered key by key, then the command processor's pause. Without it a Windows player
would meet a quiz that wipes the screen before its title (and the command prompt of the
guide's steps with it), a console that does not take their keys or Ctrl-Z, a window that
closes on the grade before it can be read, a Ctrl-C that no longer ends it, or a console
whose code pages or colours quiz.exe changed, so that a program run after it in the same
command prompt shows its text otherwise, or the prompt itself stays red."""

import io
import re
import shutil
import termios
import tty

import pytest

import dialogue
import tools

pexpect = tools.need_module("pexpect")

DEADLINE = 30
# Long enough for a pause that does not wait to be seen ending.
GRACE = 2.0
# Wine's console draws on the terminal with cursor moves in place of blanks.
CONTROL_SEQUENCE = rb"(?:\x1b\[[0-9;?]*[A-Za-z]|\s)*"
# What the console may draw where it shows nothing: its cursor shown or hidden.
CURSOR_SHOWN_OR_HIDDEN = rb"(?:\x1b\[\?25[hl])*"
# How the console shows a key typed, where not as itself.
ECHO = {dialogue.CTRL_Z[0]: b"^Z"}


def shown(text):
    """What matches `text` on the screen: its visible bytes, with anything the console draws between them."""
    visible = re.sub(rb"\s+", b"", text)
    return re.compile(CONTROL_SEQUENCE.join(re.escape(bytes([byte])) for byte in visible))


def no_suspend_key():
    """Wine's console leaves the terminal's signal keys on: without a suspend key, Ctrl-Z
    reaches the program, as it does at a Windows console."""
    settings = termios.tcgetattr(0)
    settings[tty.CC][termios.VSUSP] = b"\0"  # _POSIX_VDISABLE
    termios.tcsetattr(0, termios.TCSANOW, settings)


def visible(screen):
    """What the screen shows, without control sequences and blanks."""
    return re.sub(CONTROL_SEQUENCE, b"", screen)


def console(target, *command, cwd=None):
    """`command` under Wine, on a new pseudo-terminal; all it shows is kept in `.screen`."""
    child = pexpect.spawn(target.launcher[0], [*command], timeout=DEADLINE, preexec_fn=no_suspend_key, cwd=cwd)
    child.screen = child.logfile_read = io.BytesIO()
    return child


# How a player starts quiz.exe in its folder: a double-click starts it there; at a command
# prompt, Windows' own, it is typed by name.
def double_click(folder):
    return [str(folder / "quiz.exe")]


def at_a_prompt(_):
    return ["C:\\windows\\system32\\cmd.exe", "/c", "quiz.exe"]


# name: (how it starts, the answers typed, each followed by Enter; the verdicts and grade).
# Each way of starting it once: the command processor that each starts the pause with is
# the same, whatever the answers.
SESSIONS = {
    "every answer, after a double-click": (double_click, dialogue.KEYS, "CCCCC", 100),
    # Ctrl-Z then Enter ends a console's input: the rest is wrong, and the window must
    # still wait before it closes on the grade.
    "Ctrl-Z after two answers, typed at a command prompt": (at_a_prompt, dialogue.KEYS[:2] + dialogue.CTRL_Z,
                                                             "CCIII", 40),
}

# What would say so, had it run in place of Windows' own command processor.
PLANTED = b"planted"


@pytest.fixture
def guides_folder(target, option, scratch):
    """quiz.exe's folder as the guide leaves it, with its answers.txt and result.txt, and
    programs named as the command processor, which a player may have put there too."""
    shutil.copy(target.program, scratch)
    (scratch / "answers.txt").write_bytes(dialogue.one_per_line(dialogue.KEYS).replace(b"\n", b"\r\n"))
    (scratch / "result.txt").write_bytes(b"")
    (scratch / "cmd.bat").write_bytes(b"@echo " + PLANTED + b"\r\n@echo " + PLANTED + b"> " + PLANTED + b".txt\r\n")
    for name in ("cmd.com", "cmd.exe"):
        shutil.copy(option("console_state"), scratch / name)  # it writes its "console:" line
    return scratch


@pytest.mark.parametrize("start, keys, verdicts, grade", SESSIONS.values(), ids=SESSIONS)
def test_answers_typed_at_the_console_then_the_pause_waits_for_a_key(target, guides_folder, start, keys, verdicts,
                                                                     grade):
    """In the folder as the guide leaves it: the keyboard answers, not answers.txt, and the
    pause is Windows' own command processor's, never a cmd.bat, cmd.com or cmd.exe there."""
    child = console(target, *start(guides_folder), cwd=guides_folder)
    lines = dialogue.expected_lines(verdicts, grade)
    for number, key in enumerate(keys):
        last_choice = lines[dialogue.question_start(number) + dialogue.READ_AFTER_LINE - 2]
        child.expect(shown(last_choice))
        if number == 0:
            # Wine's console passes single unechoed keys once the program first reads;
            # a key typed earlier would be echoed by the terminal too.
            assert child.waitnoecho(DEADLINE), "the console never took keys one by one"
        # Key by key, each once the console has echoed the one before, as a person types.
        child.send(bytes([key]))
        child.expect(shown(ECHO.get(key, bytes([key]))))
        child.send(b"\r")
    # Whatever the grade, so that another one fails at once.
    child.expect(shown(b"Grade =").pattern + rb"((?:" + CONTROL_SEQUENCE + rb"\d)+)" + CONTROL_SEQUENCE
                 + shown(target.pause_prompt).pattern)
    drawn = child.screen.getvalue()
    # Nothing before the title, where the command prompt of the guide's steps still shows:
    # Wine's console hides its cursor as it draws, and a wipe (cls) would come as erases and moves.
    before = drawn[:shown(lines[0]).search(drawn).start()]
    assert re.fullmatch(CURSOR_SHOWN_OR_HIDDEN, before), f"the console showed {before[:300]!r} before the title"
    screen = visible(drawn)
    assert (visible(child.match[1]), screen.count(b"Correct!"), screen.count(b"Incorrect!")) == \
        (str(grade).encode(), verdicts.count("C"), verdicts.count("I")), screen[-600:]
    a_key_ends_the_pause(child, GRACE)
    assert not re.search(rb"console:|" + PLANTED, visible(child.screen.getvalue())), "another command processor ran"
    assert sorted(path.name for path in guides_folder.iterdir()) == \
        ["answers.txt", "cmd.bat", "cmd.com", "cmd.exe", "quiz.exe", "result.txt"]


def a_key_ends_the_pause(child, grace=None):
    """The program that `child` (pexpect's) runs waits in its pause `grace` seconds on, where
    given, then ends with status 0 on a key."""
    if grace is not None:
        try:
            child.expect(pexpect.EOF, timeout=grace)
        except pexpect.TIMEOUT:
            pass
        else:
            raise AssertionError("the pause ended before a key")
    child.send(b"x")
    child.expect(pexpect.EOF)
    child.close()
    assert (child.exitstatus, child.signalstatus) == (0, None)


def test_the_console_keeps_its_code_pages_and_colours(target, option, scratch):
    (scratch / "answers.txt").write_bytes(dialogue.one_per_line(dialogue.KEYS))
    shutil.copy(target.program, scratch)
    shutil.copy(option("console_state"), scratch / "console_state.exe")
    # 850, a code page no console starts with, and yellow on blue (0x1e), set as a user sets them.
    line = "chcp 850 >nul & color 1e & console_state & quiz < answers.txt & console_state"
    child = console(target, "cmd", "/c", line, cwd=scratch)
    child.expect(pexpect.EOF)
    screen = visible(child.screen.getvalue())
    assert re.findall(rb"console:input(\d+),output(\d+),colours(\d+)", screen) == [(b"850", b"850", b"30")] * 2, \
        screen[-600:]


# Where the player presses Ctrl-C: the answers typed before it.
CTRL_C_AT = {"a question": b"", "the pause": dialogue.KEYS}


@pytest.mark.parametrize("typed", CTRL_C_AT.values(), ids=CTRL_C_AT)
def test_ctrl_c_ends_it(target, typed):
    """As at any console program: the quiz does not go on, and the window can close."""
    child = console(target, target.program)
    lines = dialogue.all_right_lines()
    child.expect(shown(lines[dialogue.question_start(0) + dialogue.READ_AFTER_LINE - 2]))
    assert child.waitnoecho(DEADLINE), "the console never took keys one by one"
    if typed:
        child.send(typed + b"\r")
        child.expect(shown(target.pause_prompt))
    child.send(b"\x03")
    child.expect(pexpect.EOF)
    if not typed:
        assert b"Grade" not in visible(child.screen.getvalue()), "the quiz went on after Ctrl-C"
