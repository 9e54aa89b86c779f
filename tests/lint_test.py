"""clang-format and clang-tidy over the program's sources, as .clang-format and .clang-tidy
set them: without these a change could land laid out otherwise than the rest, or with a
fault that the static checks name (a narrowing conversion, an unchecked call, a bug-prone
construct)."""

import quiztest

SOURCES = quiztest.TESTS.parent / "src"


def sources(pattern):
    return sorted(str(path) for path in SOURCES.glob(pattern))


class Lint(quiztest.TestCase):
    @quiztest.needs("clang-format")
    def test_format(self):
        self.assertRuns(["clang-format", "--dry-run", "--Werror", *sources("*.cpp"), *sources("*.h")])

    @quiztest.needs("clang-tidy")
    def test_tidy(self):
        # What this build compiles, as it compiles it: not the Windows variants.
        checked = [path for path in sources("*.cpp") if not path.endswith("-win32.cpp")]
        self.assertRuns(["clang-tidy", "-p", self.args.build, "--quiet", "--warnings-as-errors=*", *checked])


def add_arguments(parser):
    parser.add_argument("--build", help="the build folder, whose compile_commands.json clang-tidy reads")


if __name__ == "__main__":
    quiztest.main(add_arguments, runs_program=False)
