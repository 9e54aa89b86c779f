"""Stands for a test that could not be built, and reports it skipped, naming the package
of what was missing: skip.py NAME REASON... (NAME as in packages.txt)"""

import sys

import quiztest

if __name__ == "__main__":
    quiztest.skip(" ".join(sys.argv[2:]) + quiztest.install_hint(sys.argv[1]))
