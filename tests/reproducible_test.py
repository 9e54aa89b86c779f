"""Builds of one commit give the same archive, and so the same quiz.exe, wherever they are
made: Debian's reprotest builds twice, the second time with another build path, time,
time zone, umask, locale, environment, home, PATH and number of CPUs. Its variations that
need privileges (users, host names, the kernel, file-system order) are left out, so that
the test runs in a container too; the entries' order is checked on its own. The archive
is dated from the commit (or SOURCE_DATE_EPOCH), in UTC, whatever the packager's time zone."""

import os
import pathlib
import shlex
import shutil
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
# What a packager's machine may be set to, the date line between them.
TIME_ZONES = ("UTC", "Asia/Tokyo", "America/Los_Angeles")
# The variations that need root, a user namespace, FUSE or personality(), none of which a
# container's default confinement gives.
PRIVILEGED_VARIATIONS = ("user_group", "domain_host", "kernel", "aslr", "fileordering")


def pe_time_stamp(data):
    header = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<I", data, header + 8)[0]


class Reproducible(quiztest.TestCase):
    def setUp(self):
        self.build = pathlib.Path(self.args.program).parent
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = pathlib.Path(scratch.name)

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

    def test_a_second_build_with_another_machines_settings_gives_the_same_archive(self):
        source = self.scratch / "source"
        shutil.copytree(self.args.source, source, ignore=shutil.ignore_patterns("build", "__pycache__"))
        build = " && ".join(shlex.join(map(str, command)) for command in (
            [self.args.cmake, "--preset", self.args.preset, "-B", "b", "-DQUIZ_BUILD_TESTS=OFF"],
            [self.args.cmake, "--build", "b"],
            [self.args.cpack, "--config", "b/CPackConfig.cmake", "-B", "b/out"]))
        variations = ",".join(f"-{name}" for name in PRIVILEGED_VARIATIONS)
        done = self.assertRuns(["reprotest", f"--variations=+all,{variations}", "--no-diffoscope",
                                "-c", build, ".", "b/out/*.zip*"], cwd=source)
        said = done.stdout.decode()
        self.assertIn("Reproduction successful", said)
        # The archive and its checksum file were both made and compared.
        self.assertRegex(said, r"[0-9a-f]{64}  \./b/out/[\w.-]+\.zip\.sha256")

    def test_packing_in_any_time_zone_gives_one_archive(self):
        archives = [self.make_archive(self.build, self.scratch / zone.replace("/", "-"),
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
    quiztest.main(runs_program=False, needs=["git", "reprotest", "faketime"])
