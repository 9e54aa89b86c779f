"""Stands in for a test whose tools are missing: says which, and reports a skip."""

import sys

print(" ".join(sys.argv[1:]))
sys.exit(77)
