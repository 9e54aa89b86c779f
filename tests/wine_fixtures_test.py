"""The Wine fixtures around a build's Windows tests, run by ctest in a build of this preset
of its own. Without it a contributor would find a wineserver left running after every
test run, or, after a run cut short by Ctrl-C (which leaves the persistent server
running), a next run that hangs on the old server instead of ending it and going on."""

import os
import pathlib
import re
import signal
import subprocess
import tempfile

import quiztest

# ctest's line for the fixture that sets up the prefix and starts its server.
SET_UP_PASSED = re.compile(rb"\.wineprefix \.+ +Passed")


def servers_of(prefix):
    """The running wineservers of the Wine prefix `prefix`: each works in a folder named
    after the prefix's device and inode."""
    folder = os.stat(prefix)
    name = f"server-{folder.st_dev:x}-{folder.st_ino:x}"
    servers = []
    for process in pathlib.Path("/proc").iterdir():
        try:
            if (process / "comm").read_text().startswith("wineserver") and \
                    os.readlink(process / "cwd").endswith("/" + name):
                servers.append(int(process.name))
        except OSError:  # gone, a zombie, or not ours to see
            continue
    return servers


class WineFixtures(quiztest.TestCase):
    def test_no_server_is_left_and_one_left_by_a_run_cut_short_is_ended(self):
        with tempfile.TemporaryDirectory() as scratch:
            build = pathlib.Path(scratch) / "build"
            self.configure(build, "-DQUIZ_BUILD_TESTS=ON")
            self.run_build(build)
            prefix = build / "wineprefix"
            # One Windows test, with the fixtures that it requires.
            run = [self.args.ctest, "--test-dir", build, "-R", r"\.guide$", "--output-on-failure"]

            self.assertRuns(run)
            self.assertEqual(servers_of(prefix), [], "a wineserver left after a whole run")

            # Ctrl-C reaches ctest's process group, here once the set-up has passed.
            ctest = subprocess.Popen(run, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
            self.addCleanup(ctest.wait)
            self.addCleanup(ctest.stdout.close)
            self.addCleanup(lambda: ctest.poll() is None and os.killpg(ctest.pid, signal.SIGKILL))
            said = b""
            while not SET_UP_PASSED.search(said):
                line = ctest.stdout.readline()
                self.assertTrue(line, f"the run ended before its set-up passed: {said.decode()[-1500:]}")
                said += line
            os.killpg(ctest.pid, signal.SIGINT)
            ctest.wait(timeout=quiztest.TIMEOUT)
            left = servers_of(prefix)
            self.assertNotEqual(left, [], "the run cut short left no server: nothing to show here")

            self.assertRuns(run)
            self.assertEqual(servers_of(prefix), [], f"wineservers after the next run (the one left was {left})")


if __name__ == "__main__":
    quiztest.main()
