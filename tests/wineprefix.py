"""The Wine prefix that the Windows tests run in, and the one wineserver they all share.

`wineprefix.py -- LOADER` creates the prefix and starts its wineserver, once, before the
tests; `wineprefix.py --stop -- LOADER` ends that server after them.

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
import shutil
import subprocess
import sys

import quiztest


def wineserver(loader):
    """The wineserver of `loader`'s Wine: beside it, or else on PATH."""
    beside = os.path.join(os.path.dirname(shutil.which(loader) or loader), "wineserver")
    return beside if os.access(beside, os.X_OK) else shutil.which("wineserver")


def run(command, timeout=quiztest.TIMEOUT):
    done = quiztest.run_captured(command, stdin=subprocess.DEVNULL, timeout=timeout)
    if done.returncode != 0:
        print(f"{' '.join(command)}: {quiztest.outcome(done)}; it said {done.stdout[-1000:]!r}")
        sys.exit(done.returncode)


def add_arguments(parser):
    parser.add_argument("--stop", action="store_true", help="end the prefix's wineserver")


def main():
    args, _ = quiztest.parse_arguments(add_arguments)
    quiztest.prepare_to_run(args)
    server = wineserver(args.launcher[0])
    if server is None:
        quiztest.skip(quiztest.missing("Wine's wineserver", os.path.basename(args.launcher[0])))
    os.makedirs(os.environ["WINEPREFIX"], exist_ok=True)
    # A server left by an earlier run that was cut short would keep that run's state.
    quiztest.run_captured([server, "--kill"], stdin=subprocess.DEVNULL)  # fails where none runs
    run([server, "--wait"])
    if args.stop:
        return
    # Only its user may use a runtime folder, or it counts as none.
    os.makedirs(os.environ["XDG_RUNTIME_DIR"], exist_ok=True)
    os.chmod(os.environ["XDG_RUNTIME_DIR"], 0o700)
    # Persistent until --stop; it is ready when the command returns.
    run([server, "--persistent"])
    # A 64-bit prefix made where 32-bit code cannot run lacks its 32-bit half; a
    # 64-bit program does not need it.
    run([*args.launcher, "wineboot", "--init"], timeout=300)


if __name__ == "__main__":
    quiztest.run_skippable(main)
