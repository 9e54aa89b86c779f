"""tests/run-all.sh, the README's test command, which CI runs through .ci/run, run as it
stands on a broken copy of the source. Without these a contributor's broken tree would
pass CI: run-all.sh passing where it cannot read the workflows of a CMakePresets.json
that does not parse, so that nothing ran; or, with CI=true, where everything is
installed, passing a test that skipped for a tool that is missing. And CI would run
another command than the one the README gives contributors."""

import os
import re

import documents
import tools


def test_the_readmes_test_command_is_what_ci_runs():
    ran = re.findall(r"^exec (.+)$", (tools.ROOT / ".ci" / "run").read_text(encoding="utf-8"), re.MULTILINE)
    assert len(ran) == 1, f".ci/run ends in one command: {ran}"
    # The README's second command, in a block of its own.
    assert documents.README.blocks()[1] == ran


def run_all(copy, *workflows, env):
    done = tools.run(["bash", "tests/run-all.sh", *workflows], cwd=copy, env=env, stdin=None, timeout=1800)
    done.said = done.stdout.decode(errors="replace")
    return done


def test_presets_that_do_not_parse_fail_the_run(scratch):
    copy = tools.copy_source(scratch / "quiz")
    presets = copy / "CMakePresets.json"
    # One stray comma, after the last workflow.
    text = presets.read_text(encoding="utf-8").rstrip()
    assert text.endswith("}\n  ]\n}")
    presets.write_text(text[: -len("}\n  ]\n}")] + "},\n  ]\n}\n", encoding="utf-8")
    for ci in ("false", "true"):
        done = run_all(copy, env={**os.environ, "CI": ci})
        assert done.returncode == 1, f"CI={ci}: {done.said[-2000:]}"
        assert "the workflows of CMakePresets.json cannot be read" in done.said, done.said[-2000:]


def test_with_ci_true_a_test_that_skips_fails_the_run(scratch):
    copy = tools.copy_source(scratch / "quiz")
    env = {**os.environ, "CI": "true", "QUIZ_RANDOM_RUNS": "1",
           "PATH": tools.path_without(scratch / "bin", lambda name: name == "valgrind")}
    done = run_all(copy, "gcc", env=env)
    assert done.returncode == 1, done.said[-3000:]
    assert "CI=true, where everything is installed, but valgrind is missing (install valgrind)" in done.said, \
        done.said[-3000:]
    assert re.search(r"^failed: .*\bnative\.memcheck\b", done.said, re.MULTILINE), done.said[-3000:]
