"""The Windows release built again. Without these a user checking a release against its
source, or a packager building it again, would get other bytes: from another folder, at
another time, in another time zone, umask, locale, home or environment, from a source
without git history (a source archive, a copy without .git), or from a packager whose
file system lists files in another order. The archive's entries are in name order and
dated from the commit (or SOURCE_DATE_EPOCH) in UTC. And a contributor who edits what
quiz.exe or its archive is made from (the manifest, the version details, the guide, the
licence) would ship the old file after a build that did not see the edit.

The word size changes none of this but the second build's bytes, so the 32-bit build
runs that case alone.

Debian's reprotest varies such settings too, but not under a container's default
confinement: every build it runs goes through `setarch -R`, and the personality() call
behind that is refused there."""

import os
import pathlib
import struct
import tempfile
import time
import zipfile

import quiztest

ZIP_TIME_STEP = 2
# Times that no commit of this project has: 2009-02-13 and 2011-03-13, odd seconds.
OVERRIDE_EPOCH = 1234567891
PACKAGING_EPOCH = 1300000001
# 1980-01-01, UTC: the earliest time a ZIP entry holds.
NO_COMMIT_EPOCH = 315532800
# What a packager's machine may be set to, the date line between them: UTC, Tokyo's and
# Los Angeles' time, spelt out so that no time zone database is needed.
TIME_ZONES = ("UTC0", "JST-9", "PST8PDT,M3.2.0,M11.1.0")
# What a second builder's machine is set to otherwise (umask 077 keeps files from the group).
SECOND_MACHINE = {"TZ": "LINT-14", "LC_ALL": "C.UTF-8", "LANGUAGE": "fr", "HOME": "/nonexistent",
                  "QUIZ_SECOND_MACHINE": "yes"}
SECOND_UMASK = 0o077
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


def without_source_date_epoch():
    """This environment, but for SOURCE_DATE_EPOCH: a build then dates itself."""
    return {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}


def first_difference(a, b):
    return next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))


def pe_time_stamp(data):
    header = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<I", data, header + 8)[0]


def wait_past(path):
    """Until later than `path` was written by more than a ZIP time step, so that file times would show."""
    time.sleep(max(0.0, os.stat(path).st_mtime + ZIP_TIME_STEP + 0.5 - time.time()))


@quiztest.needs("git")
class Rebuild(quiztest.TestCase):
    # The source copy and build of the second machine, kept for the edits that follow it.
    second = None

    def setUp(self):
        self.build = pathlib.Path(self.args.program).parent
        scratch = tempfile.TemporaryDirectory()
        self.addClassCleanup(scratch.cleanup)
        self.scratch = pathlib.Path(scratch.name)

    def build_elsewhere(self, name, source=None, env=None):
        """This build's preset built again, in a folder of its own."""
        build = self.scratch / name
        self.configure(build, source=source, env=env)
        self.run_build(build, env=env)
        return build

    def assertSameBytes(self, first, second):
        a, b = first.read_bytes(), second.read_bytes()
        self.assertTrue(a == b, f"{first} and {second} differ from byte {first_difference(a, b)}")

    def assertSameRelease(self, first, second, env=None):
        """The two builds' quiz.exe, archives and checksum files are the same bytes."""
        self.assertSameBytes(first / "quiz.exe", second / "quiz.exe")
        archives = [self.make_archive(first, self.scratch / f"{first.name}-out"),
                    self.make_archive(second, self.scratch / f"{second.name}-out", env)]
        self.assertEqual(archives[0][0].name, archives[1][0].name)
        for first_file, second_file in zip(*archives):
            self.assertSameBytes(first_file, second_file)

    def assertDatedFrom(self, build, epoch):
        """quiz.exe's PE header and every entry of the archive carry `epoch`, whatever
        SOURCE_DATE_EPOCH says when the archive is made; the entries are in name order."""
        self.assertEqual(pe_time_stamp((build / "quiz.exe").read_bytes()), epoch, "PE header")
        # A ZIP entry holds a time without a zone, to the even second: UTC here.
        expected = time.gmtime(epoch - epoch % ZIP_TIME_STEP)[:6]
        unset = without_source_date_epoch()
        for packaging in (unset, {**unset, "SOURCE_DATE_EPOCH": str(PACKAGING_EPOCH)}):
            with self.subTest(packaging_epoch=packaging.get("SOURCE_DATE_EPOCH")):
                folder = self.scratch / f"{build.name}-{packaging.get('SOURCE_DATE_EPOCH')}"
                archive, _ = self.make_archive(build, folder, packaging)
                with zipfile.ZipFile(archive) as contents:
                    names = contents.namelist()
                    self.assertEqual(names, sorted(names), "entries in name order, not the file system's")
                    for entry in contents.infolist():
                        self.assertEqual(entry.date_time, expected, entry.filename)

    def test_a_second_build_on_another_machine_gives_identical_files(self):
        wait_past(self.args.program)
        env = {**os.environ, **SECOND_MACHINE}
        umask = os.umask(SECOND_UMASK)  # inherited by every process of the second build
        try:
            source = quiztest.copy_source(self.scratch / "second-source", git=True)
            build = self.build_elsewhere("second-build", source, env)
            self.assertSameRelease(self.build, build, env)
        finally:
            os.umask(umask)
        Rebuild.second = source, build

    def test_each_edit_reaches_what_ships_in_the_next_build(self):
        source, build = Rebuild.second or (None, None)
        if build is None:
            source = quiztest.copy_source(self.scratch / "edited-source", git=True)
            build = self.build_elsewhere("edited-build", source)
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

    def shipped(self, build, name):
        """The bytes of `name` in the archive that CPack makes of `build` now."""
        archive, _ = self.make_archive(build, build / "package")
        with zipfile.ZipFile(archive) as contents:
            return contents.read(name)

    def test_a_source_without_git_history_builds_the_same_bytes_twice(self):
        unset = without_source_date_epoch()
        source = quiztest.copy_source(self.scratch / "source-without-git")
        first = self.build_elsewhere("without-git-first", source, unset)
        wait_past(first / "quiz.exe")
        second = self.build_elsewhere("without-git-second", source, unset)
        self.assertSameRelease(first, second, unset)
        self.assertDatedFrom(second, NO_COMMIT_EPOCH)

    def test_packing_in_any_time_zone_gives_one_archive(self):
        archives = [self.make_archive(self.build, self.scratch / zone.replace(",", "-"),
                                      {**os.environ, "TZ": zone})[0].read_bytes() for zone in TIME_ZONES]
        self.assertEqual([archive == archives[0] for archive in archives], [True] * len(TIME_ZONES), TIME_ZONES)

    def test_the_times_written_are_the_commits(self):
        epoch = os.environ.get("SOURCE_DATE_EPOCH")
        if epoch is None:
            done = quiztest.run_captured(["git", "-C", self.args.source, "log", "-1", "--format=%ct"])
            # A source that is no git checkout has no commit to date it.
            epoch = done.stdout.strip() if done.returncode == 0 else NO_COMMIT_EPOCH
        self.assertDatedFrom(self.build, int(epoch))

    def test_source_date_epoch_overrides_the_commits_time(self):
        env = {**os.environ, "SOURCE_DATE_EPOCH": str(OVERRIDE_EPOCH)}
        self.assertDatedFrom(self.build_elsewhere("dated-build", env=env), OVERRIDE_EPOCH)


if __name__ == "__main__":
    quiztest.main(runs_program=False)
