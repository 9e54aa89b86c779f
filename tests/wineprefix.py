"""The Wine prefix that a build's Windows tests run in, and the one wineserver they share:
CTest's fixtures run test_start before those tests and test_stop after them.

A wineserver left to itself exits as soon as its last client has gone (Debian starts it
so); a Wine program that starts just then finds the server's lock still held and its
socket gone, and fails ("a wine server seems to be running, but I cannot connect to
it"). On a busy machine, with tests one after another, that window is hit. A server
that stays for the whole run has no such window.

That failure came about once in a few thousand starts, more often with both cores busy.
Before trusting a change here, count it: with both cores loaded (`yes >/dev/null &`
twice), run `ctest --preset windows-x64 --repeat until-fail:50 -R 'dialogue|guide'` and
see it pass every round; windows-x64.dialogue alone starts quiz.exe over 200 times a round.
"""

import os
import subprocess

import tools


def wineserver(target):
    """The wineserver of the loader's Wine, beside it."""
    return os.path.join(os.path.dirname(target.launcher[0]), "wineserver")


def end_the_server(target):
    # A server left running by a run cut short (Ctrl-C) would keep that run's state; none
    # running is no failure.
    tools.run([wineserver(target), "--kill"], stdin=subprocess.DEVNULL)
    tools.check([wineserver(target), "--wait"], stdin=subprocess.DEVNULL)


def test_start(target):
    os.makedirs(os.environ["WINEPREFIX"], exist_ok=True)
    end_the_server(target)
    # Only its user may use a runtime folder, or it counts as none.
    os.makedirs(os.environ["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    os.chmod(os.environ["XDG_RUNTIME_DIR"], 0o700)
    # Persistent until test_stop; it is ready when the command returns.
    tools.check([wineserver(target), "--persistent"], stdin=subprocess.DEVNULL)
    tools.check([*target.launcher, "wineboot", "--init"], stdin=subprocess.DEVNULL, timeout=300)


def test_stop(target):
    end_the_server(target)
