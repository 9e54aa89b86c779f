"""Builds of one commit give the same quiz.exe and archive wherever they are made: a second
build, later, in another folder, with another time zone, umask, locale, home and
environment, makes the same bytes as this one. The archive's entries are in name order
whatever order the file system lists them in, and dated from the commit (or
SOURCE_DATE_EPOCH) in UTC, whatever the packager's time zone.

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
# 1980-01-01, UTC.
NO_COMMIT_EPOCH = 315532800
# What a packager's machine may be set to, the date line between them: UTC, Tokyo's and
# Los Angeles' time, spelt out so that no time zone database is needed.
TIME_ZONES = ("UTC0", "JST-9", "PST8PDT,M3.2.0,M11.1.0")
# What a second builder's machine is set to otherwise (umask 077 keeps files from the group).
SECOND_MACHINE = {"TZ": "LINT-14", "LC_ALL": "C.UTF-8", "LANGUAGE": "fr", "HOME": "/nonexistent",
                  "QUIZ_SECOND_MACHINE": "yes"}
SECOND_UMASK = 0o077


def first_difference(a, b):
    return next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))


def pe_time_stamp(data):
    header = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<I", data, header + 8)[0]


class Reproducible(quiztest.TestCase):
    def setUp(self):
        self.build = pathlib.Path(self.args.program).parent
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = pathlib.Path(scratch.name)

    def assertSameBytes(self, first, second):
        a, b = first.read_bytes(), second.read_bytes()
        self.assertTrue(a == b, f"{first} and {second} differ from byte {first_difference(a, b)}")

    def build_elsewhere(self, name, env=None):
        """This build's preset built again, in a folder of its own."""
        build = self.scratch / name
        self.configure(build, env=env)
        self.run_build(build, env=env)
        return build

    def assertDatedFrom(self, build, epoch):
        """quiz.exe's PE header and every entry of the archive carry `epoch`, whatever
        SOURCE_DATE_EPOCH says when the archive is made; the entries are in name order."""
        self.assertEqual(pe_time_stamp((build / "quiz.exe").read_bytes()), epoch, "PE header")
        # A ZIP entry holds a time without a zone, to the even second: UTC here.
        expected = time.gmtime(epoch - epoch % ZIP_TIME_STEP)[:6]
        unset = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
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
        # Later than the first build by more than a ZIP time step, so that file times would show.
        time.sleep(max(0.0, os.stat(self.args.program).st_mtime + ZIP_TIME_STEP + 0.5 - time.time()))
        first = self.make_archive(self.build, self.scratch / "first")
        env = {**os.environ, **SECOND_MACHINE}
        umask = os.umask(SECOND_UMASK)  # inherited by every process of the second build
        try:
            second = self.build_elsewhere("second-build", env)
            archives = [first, self.make_archive(second, self.scratch / "second", env)]
        finally:
            os.umask(umask)
        self.assertSameBytes(self.build / "quiz.exe", second / "quiz.exe")
        self.assertEqual(archives[0][0].name, archives[1][0].name)
        for first_file, second_file in zip(*archives):
            self.assertSameBytes(first_file, second_file)

    def test_packing_in_any_time_zone_gives_one_archive(self):
        archives = [self.make_archive(self.build, self.scratch / zone.replace(",", "-"),
                                      {**os.environ, "TZ": zone})[0].read_bytes() for zone in TIME_ZONES]
        self.assertEqual([archive == archives[0] for archive in archives], [True] * len(TIME_ZONES), TIME_ZONES)

    def test_the_times_written_are_the_commits(self):
        epoch = os.environ.get("SOURCE_DATE_EPOCH")
        if epoch is None:
            done = quiztest.run_captured(["git", "-C", self.args.source, "log", "-1", "--format=%ct"])
            # A source that is no git checkout has no commit to date it: the earliest time a ZIP entry holds.
            epoch = done.stdout.strip() if done.returncode == 0 else NO_COMMIT_EPOCH
        self.assertDatedFrom(self.build, int(epoch))

    def test_source_date_epoch_overrides_the_commits_time(self):
        env = {**os.environ, "SOURCE_DATE_EPOCH": str(OVERRIDE_EPOCH)}
        self.assertDatedFrom(self.build_elsewhere("dated-build", env), OVERRIDE_EPOCH)


if __name__ == "__main__":
    quiztest.main(runs_program=False, needs=["git"])
