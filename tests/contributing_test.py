"""CONTRIBUTING.md's commands, as written, each in a copy of the source with the builds they
name. Without it a contributor would meet a `ctest` line that selects no test (a test or
preset renamed), a line that runs a test file by hand naming a file or an option that is
no more, a way to see the 32-bit tests skip, as on a kernel that cannot run 32-bit
programs, that shows failures or nothing skipped, or spoils their own 32-bit build, or a
command for the steps of a key change that tests the program built before the change, or
whose failures do not say which file to change next."""

import hashlib
import os
import re
import xml.etree.ElementTree as ET

import dialogue
import documents
import tools


def block(heading):
    """The first shell block of CONTRIBUTING.md's section `heading`."""
    return documents.CONTRIBUTING.section(heading).block()


def configure(copy, preset, build=False):
    """The preset's build in `copy`, as a contributor makes it, once its tools are found."""
    for name in tools.WORKFLOW_NEEDS.get(preset, []):
        tools.need(name)
    tools.check(["cmake", "--preset", preset], cwd=copy)
    if build:
        tools.check(["cmake", "--build", "--preset", preset], cwd=copy)


def test_each_ctest_line_selects_a_test(scratch):
    copy = tools.copy_source(scratch / "quiz")
    written = documents.CONTRIBUTING.text().splitlines()
    lines = [line for line in block("The workflows") if line.startswith("ctest ")]
    assert lines, "CONTRIBUTING.md: no ctest line under \"The workflows\""
    for line in lines:
        where = f"CONTRIBUTING.md:{written.index(line) + 1}"
        command = re.sub(r"\s*#.*", "", line)
        preset = re.search(r"(?:--preset |--test-dir build/)([\w-]+)", command)[1]
        if not (copy / "build" / preset).is_dir():
            configure(copy, preset)
        # -N lists what the line selects.
        listed = tools.check(["sh", "-c", f"{command} -N"], cwd=copy).stdout.decode()
        selected = int(re.search(r"^Total Tests: (\d+)", listed, re.MULTILINE)[1])
        assert selected > 0, f"{where}: {command} selects no test"


def test_a_test_file_run_by_hand(scratch):
    line = next(line for line in block("The workflows") if line.startswith("pytest-3 "))
    copy = tools.copy_source(scratch / "quiz")
    configure(copy, re.search(r"build/([\w-]+)/", line)[1], build=True)
    done = tools.check(["sh", "-c", line], cwd=copy)
    assert re.search(rb"=+ \d+ passed in ", done.stdout), done.stdout[-500:]


def tree_digest(folder):
    """Each file below `folder` with a digest of its bytes."""
    return {str(path.relative_to(folder)): hashlib.sha256(path.read_bytes()).hexdigest()
            for path in sorted(folder.rglob("*")) if path.is_file()}


def test_a_host_that_cannot_run_32_bit_programs_as_shown(scratch):
    copy = tools.copy_source(scratch / "quiz")
    # The contributor's own 32-bit build, which the block must leave as it was.
    configure(copy, "windows-x86")
    listing = ["ctest", "--preset", "windows-x86", "-N", "-V", "--output-junit", scratch / "listed.xml"]
    listed_before = tools.check(listing, cwd=copy).stdout
    builds_before = {folder.name: tree_digest(folder) for folder in (copy / "build").iterdir()}
    # As written, but for the file in /tmp, which is the test's own.
    script = "\n".join(block("Hosts that cannot run 32-bit programs.")).replace("/tmp/no-loader", str(scratch / "no"))
    junit = scratch / "junit.xml"
    tools.check(["bash", "-c", f"set -e\n{script} --output-junit {junit}"], cwd=copy)
    assert {name: tree_digest(copy / "build" / name) for name in builds_before} == builds_before, \
        "build folders that the block did not make"
    assert tools.check(listing, cwd=copy).stdout == listed_before, "what the next `ctest --preset windows-x86` runs"
    cases = list(ET.parse(junit).getroot().iter("testcase"))
    skipped = {case.get("name"): case.findtext("system-out") for case in cases if case.find("skipped") is not None}
    assert "windows-x86.dialogue" in skipped, "the runs of quiz.exe are skipped"
    for name, output in skipped.items():
        assert tools.unrunnable(32) in output, name
    assert [case.get("name") for case in cases if case.get("status") not in ("run", "notrun")] == [], "failed"


# A question of the bank: its choices on a line, and its key on the next.
QUESTION = re.compile(r"^( +\{)(.*)(\},\n +')([a-d])('\},)$", re.MULTILINE)
# A choice as the bank writes it: a raw string literal or a plain one.
CHOICE = re.compile(r'R"\(.*?\)"|"[^"]*"')
# A key change's numbered steps in CONTRIBUTING.md, each of lines indented under its number.
KEY_STEPS = re.compile(r"^A question's \*\*key\*\*(?:.*\n)*?\n(?:\d\. .*\n(?: {3}.*\n)*)+", re.MULTILINE)


def failures(copy, command):
    """The failures of the section's command, run in `copy` as a contributor does between steps."""
    done = tools.run(["sh", "-c", command], cwd=copy, env={**os.environ, "QUIZ_RANDOM_RUNS": "1"}, timeout=900)
    said = done.stdout.decode(errors="replace")
    return done.returncode, re.findall(r"^E +AssertionError: (.*)$", said, re.MULTILINE), said[-3000:]


def step_2(copy, number, key, moved):
    """The transcript: the two choices' lines swapped, and the verdict and grade that follow."""
    path = copy / dialogue.TEXTS_FROM
    lines = path.read_bytes().split(b"\n")
    first = dialogue.question_start(number - 1)
    choices = [first + 2 + index for index in (key, moved)]
    texts = [lines[line][len(b"\t a. "):] for line in choices]
    for line, text in zip(choices, reversed(texts)):
        lines[line] = lines[line][:len(b"\t a. ")] + text
    answer = dialogue.answers((copy / "tests" / "data" / "transcript.in").read_bytes(), windows=False)[number - 1]
    if answer in (b"abcd"[key], b"abcd"[moved]):
        verdict = first + dialogue.VERDICT_IN_QUESTION
        right = lines[verdict] == dialogue.VERDICT_TEXT["I"]
        lines[verdict] = dialogue.VERDICT_TEXT["C" if right else "I"]
        grade = int(lines[dialogue.GRADE_LINE].split(b"= ")[1]) + (dialogue.POINTS if right else -dialogue.POINTS)
        lines[dialogue.GRADE_LINE] = b"Grade = %d" % grade
    path.write_bytes(b"\n".join(lines))


def test_a_key_change_is_tested_as_the_source_now_says(scratch):
    """The steps of a key change, in a copy built before it: question 3's right choice moved
    to the next letter and its key with it, so that the compiler still takes the key. After
    each step but the last the section's command fails, and every failure names the next
    step's file."""
    copy = tools.copy_source(scratch / "quiz")
    configure(copy, "gcc", build=True)
    bank = copy / "src" / "question_bank.cpp"
    text = bank.read_text(encoding="ascii")
    questions = list(QUESTION.finditer(text))
    assert len(questions) == 5, "src/question_bank.cpp: five questions, each with its choices on a line, its key next"
    number = 3
    third = questions[number - 1]
    choices = CHOICE.findall(third[2])
    assert len(choices) == 4, f"src/question_bank.cpp: question 3's choices: {third[2]}"
    key = "abcd".index(third[4])
    moved = (key + 1) % 4
    choices[key], choices[moved] = choices[moved], choices[key]
    bank.write_text(text[:third.start()] + third[1] + ", ".join(choices) + third[3] + "abcd"[moved] + third[5]
                    + text[third.end():], encoding="ascii")
    (command,) = block("Changing a question")
    # The file of each step after the bank's, in the order the section lists them.
    steps = re.findall(r"^\d\. [^/\n]*?`([\w/.-]+/[\w.-]+)`", KEY_STEPS.search(
        documents.CONTRIBUTING.section("Changing a question").text())[0], re.MULTILINE)
    assert len(steps) >= 3, f"CONTRIBUTING.md: a key change's steps name {steps}"
    for step, named in enumerate(steps[1:3], 2):
        status, found, said = failures(copy, command)
        assert status != 0, f"CONTRIBUTING.md: {command} passed before step {step} ({named})"
        elsewhere = [failure for failure in found if not failure.startswith(named)]
        assert found and not elsewhere, f"CONTRIBUTING.md: before step {step}, failures that name another file " \
            f"than {named}: {elsewhere}\n{said}"
        if step == 2:
            step_2(copy, number, key, moved)
