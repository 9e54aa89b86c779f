"""A build again after an edit of the manifest, the resource script (the version details),
the archive's guide or the licence carries the edit into what ships: nothing that quiz.exe
or its archive is made from is left out of what the build watches."""

import pathlib
import shutil
import tempfile
import zipfile

import quiztest

MARKER = "edited-after-the-first-build"


def add_comment(text):
    # Right after the XML declaration, which must stay first.
    declaration, rest = text.split("\n", 1)
    return f"{declaration}\n<!-- {MARKER} -->\n{rest}"


# name: (the file edited, the edit, where the edit shows, and as which bytes)
EDITS = {
    "the manifest": ("src/quiz-win32.manifest.in", add_comment, "quiz.exe", MARKER.encode("ascii")),
    # Resource strings are stored as UTF-16.
    "the resource script": ("src/quiz-win32.rc.in", lambda text: f'{text}\nSTRINGTABLE\nBEGIN\n    1 "{MARKER}"\nEND\n',
                            "quiz.exe", MARKER.encode("utf-16-le")),
    "the archive's guide": ("packaging/README-windows.txt", lambda text: f"{text}\n{MARKER}\n", "README.txt",
                            MARKER.encode("ascii")),
    "the licence": ("LICENSE", lambda text: f"{text}\n{MARKER}\n", "LICENSE.txt", MARKER.encode("ascii")),
}


class Incremental(quiztest.TestCase):
    def shipped(self, build, name):
        """The bytes of `name` in the archive that CPack makes of `build` now."""
        archive, _ = self.make_archive(build, build / "package")
        with zipfile.ZipFile(archive) as contents:
            return contents.read(name)

    def test_each_edit_reaches_what_ships_in_the_next_build(self):
        with tempfile.TemporaryDirectory() as scratch:
            source = pathlib.Path(scratch) / "source"
            shutil.copytree(self.args.source, source, ignore=shutil.ignore_patterns("build", ".git"))
            build = pathlib.Path(scratch) / "build"
            self.configure(build, source=source)
            self.run_build(build)
            # One edit after another in the one build folder, each followed by a build alone:
            # configuring again would hide a dependency that the build lost.
            for name, (path, change, shipped_file, marker) in EDITS.items():
                with self.subTest(name):
                    self.assertFalse(marker in self.shipped(build, shipped_file), "the marker before the edit")
                    edited = source / path
                    edited.write_text(change(edited.read_text(encoding="ascii")), encoding="ascii")
                    self.run_build(build)
                    self.assertTrue(marker in self.shipped(build, shipped_file),
                                    f"{shipped_file} carries the edit of {name}")


if __name__ == "__main__":
    quiztest.main(runs_program=False)
