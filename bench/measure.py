"""Measures what a whole piped run of the quiz costs beside the least program doing its I/O.

Two figures: the write calls that reach the operating system (strace), which
must be one per line, and the instructions executed (callgrind, repeatable
whatever else the machine does), which must be within 5% of the baseline's.
"""

import argparse
import re
import subprocess
import sys
import tempfile

ANSWERS = b"d\na\nb\nd\nb\n"
LINES = 54
MARGIN = 0.05


def instructions(program):
    done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", program],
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
    quiz, baseline = instructions(args.quiz), instructions(args.baseline)
    excess = quiz / baseline - 1
    print(f"write calls to standard output: {writes} for {LINES} lines")
    print(f"instructions: quiz {quiz:,}, baseline {baseline:,}, quiz {excess:+.2%}")
    ok = writes == LINES and excess <= MARGIN
    print("within bounds" if ok else f"OUT OF BOUNDS (one write a line, at most {MARGIN:.0%} more instructions)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
