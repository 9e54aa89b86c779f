"""A build again after an edit of the manifest or the resource script carries the edit into
quiz.exe: nothing that quiz.exe is made from is left out of what the build watches."""

import pathlib
import shutil
import subprocess
import tempfile

import quiztest

MARKER = "edited-after-the-first-build"
# Resource strings are stored as UTF-16.
EDITS = {
    "the manifest": ("quiz-win32.manifest.in", MARKER.encode("ascii")),
    "the resource script": ("quiz-win32.rc.in", MARKER.encode("utf-16-le")),
}


def edit(template, name):
    text = template.read_text(encoding="ascii")
    if name == "the manifest":
        # A comment right after the XML declaration, which must stay first.
        declaration, rest = text.split("\n", 1)
        text = f"{declaration}\n<!-- {MARKER} -->\n{rest}"
    else:
        text += f'\nSTRINGTABLE\nBEGIN\n    1 "{MARKER}"\nEND\n'
    template.write_text(text, encoding="ascii")


class Incremental(quiztest.TestCase):
    def run_cmake(self, *arguments, cwd):
        done = subprocess.run([self.args.cmake, *arguments], cwd=cwd, capture_output=True, check=False)
        self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace")[-2000:])

    def test_an_edit_reaches_quiz_exe_in_the_next_build(self):
        for name, (template, marker) in EDITS.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                source = pathlib.Path(scratch) / "source"
                shutil.copytree(self.args.source, source, ignore=shutil.ignore_patterns("build", ".git"))
                build = pathlib.Path(scratch) / "build"
                self.run_cmake("--preset", self.args.preset, "-S", source, "-B", build, "-DQUIZ_BUILD_TESTS=OFF",
                               cwd=source)
                self.run_cmake("--build", build, cwd=source)
                self.assertFalse(marker in (build / "quiz.exe").read_bytes(), "the marker before the edit")
                edit(source / "src" / template, name)
                self.run_cmake("--build", build, cwd=source)
                self.assertTrue(marker in (build / "quiz.exe").read_bytes(), f"quiz.exe carries the edit of {name}")


def add_arguments(parser):
    for name in ("--cmake", "--source", "--preset"):
        parser.add_argument(name, required=True)


if __name__ == "__main__":
    quiztest.main(add_arguments, runs_program=False)
