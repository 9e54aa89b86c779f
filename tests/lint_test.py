"""clang-format and clang-tidy over the program's sources, as .clang-format and .clang-tidy
set them: without these a change could land laid out otherwise than the rest, or with a
fault that the static checks name (a narrowing conversion, an unchecked call, a bug-prone
construct). And pyflakes over the tests: without it a test defined again under the same
name would replace the first, which then never runs, and CI would pass without it."""

import os
import re

import tools

SOURCES = tools.ROOT / "src"


def cpp_files(*folders):
    return sorted(str(path) for folder in folders for path in folder.iterdir() if path.suffix in (".cpp", ".h"))


def test_format():
    # The program's sources, and the console test's reader of the console's state.
    done = tools.run([tools.need("clang-format"), "--dry-run", "--Werror", *cpp_files(SOURCES, tools.TESTS)])
    said = done.stderr.decode(errors="replace")
    unformatted = sorted({os.path.relpath(path, tools.ROOT) for path in re.findall(r"^(.+?):\d+:\d+: error", said, re.M)})
    assert done.returncode == 0, f"{', '.join(unformatted)}: not laid out as .clang-format says; " \
        f"`clang-format -i {' '.join(unformatted)}` lays them out: {said[-1500:]}"


def test_tidy(option):
    # What this build compiles, as it compiles it: not the Windows variants.
    checked = [path for path in cpp_files(SOURCES) if path.endswith(".cpp") and not path.endswith("-win32.cpp")]
    tools.check([tools.need("clang-tidy"), "-p", option("build"), "--quiet", "--warnings-as-errors=*", *checked])


def test_pyflakes():
    tools.check([tools.need("pyflakes3"), *sorted(str(path) for path in tools.TESTS.glob("*.py"))])
