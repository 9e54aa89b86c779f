"""Runs a tool as a test, or reports the test skipped where the tool is missing.

Usage: run_tool.py TOOL [ARGUMENT...]
"""

import os
import sys

import quiztest

if __name__ == "__main__":
    tool, *arguments = sys.argv[1:]
    quiztest.require(tool)
    os.execvp(tool, [tool, *arguments])
