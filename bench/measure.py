"""Measures what a whole piped run of the quiz costs beside the least program doing its I/O.

Three figures: the write calls that reach the operating system (strace), which
must be one per line; the instructions of the whole run (callgrind, repeatable
whatever else the machine does), which must be within 5% of the baseline's; and
the instructions of `main` alone. Process start-up is nearly all of a run, so
only the last sees the program's own work; it must be within 30%.
"""

import argparse
import re
import subprocess
import sys
import tempfile

ANSWERS = b"d\na\nb\nd\nb\n"
LINES = 54
MARGIN = 0.05
MAIN_MARGIN = 0.30


def instructions(program, *options):
    done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *options, program],
                          input=ANSWERS, capture_output=True, check=True)
    return int(re.search(rb"Collected : (\d+)", done.stderr)[1])


def stdout_writes(program):
    with tempfile.NamedTemporaryFile() as trace:
        subprocess.run(["strace", "-e", "trace=write", "-o", trace.name, program],
                       input=ANSWERS, capture_output=True, check=True)
        return sum(1 for line in open(trace.name, encoding="utf-8") if line.startswith("write(1,"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quiz", required=True)
    parser.add_argument("--baseline", required=True)
    args = parser.parse_args()

    outputs = [subprocess.run([program], input=ANSWERS, capture_output=True, check=True).stdout
               for program in (args.quiz, args.baseline)]
    if outputs[0] != outputs[1]:
        sys.exit("the baseline does not write what the quiz writes: no comparison")
    writes = stdout_writes(args.quiz)
    print(f"write calls to standard output: {writes} for {LINES} lines")
    ok = writes == LINES
    for what, options, margin in (("whole run", (), MARGIN), ("main alone", ("--toggle-collect=main",), MAIN_MARGIN)):
        quiz, baseline = (instructions(program, *options) for program in (args.quiz, args.baseline))
        excess = quiz / baseline - 1
        print(f"instructions, {what}: quiz {quiz:,}, baseline {baseline:,}, quiz {excess:+.2%} (bound {margin:+.0%})")
        ok = ok and excess <= margin
    print("within bounds" if ok else "OUT OF BOUNDS")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
