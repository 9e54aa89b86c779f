"""Creates the Wine prefix that the Windows tests run in, once, before them."""

import subprocess
import sys

import quiztest

if __name__ == "__main__":
    args, _ = quiztest.parse_arguments()
    quiztest.prepare_to_run(args)
    # A 64-bit prefix made where 32-bit code cannot run lacks its 32-bit half; a
    # 64-bit program does not need it.
    done = quiztest.run_captured([*args.launcher, "wineboot", "--init"], stdin=subprocess.DEVNULL, timeout=300)
    if done.returncode != 0:
        print(f"wineboot --init: {quiztest.outcome(done)}; it said {done.stdout[-1000:]!r}")
    sys.exit(done.returncode)
