"""clang-format and clang-tidy over the program's sources, as .clang-format and .clang-tidy
set them: without these a change could land laid out otherwise than the rest, or with a
fault that the static checks name (a narrowing conversion, an unchecked call, a bug-prone
construct), or that leaves out a standard header that Debian 12's libstdc++ happens to
include by the way, and fails to build with GCC 13 and later (Debian 13, Ubuntu 24.04),
as include-what-you-use shows. And pyflakes over the tests: without it a test defined
again under the same name would replace the first, which then never runs, and CI would
pass without it."""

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
    named = re.findall(r"^(.+?):\d+:\d+: error", said, re.MULTILINE)
    unformatted = sorted({os.path.relpath(path, tools.ROOT) for path in named})
    assert done.returncode == 0, f"{', '.join(unformatted)}: not laid out as .clang-format says; " \
        f"`clang-format -i {' '.join(unformatted)}` lays them out: {said[-1500:]}"


def tidy_sources():
    """What this build compiles, as it compiles it: not the Windows variants."""
    return [path for path in cpp_files(SOURCES) if path.endswith(".cpp") and not path.endswith("-win32.cpp")]


def test_tidy(option):
    tools.check([tools.need("clang-tidy"), "-p", option("build"), "--quiet", "--warnings-as-errors=*", *tidy_sources()])


# An include that include-what-you-use asks for: a header of the C++ standard library, which
# has no extension (the C library's own are mapped to their internal files, which no source names).
STANDARD_HEADER = re.compile(r"^#include <(\w+)>", re.MULTILINE)


def test_includes(option):
    """Each source includes the standard headers it uses: libstdc++ 12 includes <cstdint> by the
    way, so that std::int32_t without it builds on Debian 12 and fails with GCC 13 and later."""
    done = tools.check([tools.need("iwyu_tool"), "-p", option("build"), *tidy_sources(), "--", "-Xiwyu",
                        "--no_fwd_decls"])
    said = done.stdout.decode(errors="replace")
    lacking = {os.path.relpath(path, tools.ROOT): STANDARD_HEADER.findall(lines)
               for path, lines in re.findall(r"^(\S+) should add these lines:\n(.*?)\n\n", said, re.M | re.S)}
    lacking = {path: headers for path, headers in lacking.items() if headers}
    assert not lacking, f"{', '.join(lacking)}: include what they use, but do not: {lacking}"


def test_pyflakes():
    tools.check([tools.need("pyflakes3"), *sorted(str(path) for path in tools.TESTS.glob("*.py"))])
