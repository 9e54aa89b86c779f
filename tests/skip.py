"""Stands for a test that could not be built, and reports it skipped: skip.py REASON..."""

import sys

import quiztest

if __name__ == "__main__":
    quiztest.skip(" ".join(sys.argv[1:]))
