#!/usr/bin/env python3
"""Counts of one scripts/test run, per test program, from the result files its stages wrote.

usage: test_summary.py RESULTS_DIR

RESULTS_DIR holds, per stage, JUnit files of ctest (<stage>.ctest.xml) beside the program of each
test (<stage>.programs.json, ctest's --show-only=json-v1), and GoogleTest XML files of programs run
directly (<stage>.<name>.gtest.xml). Prints passed, failed and skipped per program and stage, then
every skip. A skip passes only where the prerequisite its message names is really missing on this
machine (or in this build): a skip whose prerequisite exists fails the run, exit code 1.
"""
import json
import os
import pwd
import re
import sys
import xml.etree.ElementTree as ET


def processors():
    try:
        return len(os.sched_getaffinity(0))
    except OSError:
        return os.cpu_count() or 1


def no_home_folder():
    try:
        home = pwd.getpwuid(os.geteuid()).pw_dir
    except KeyError:
        return True
    return not home or not home.startswith("/")


# Skip messages the tests give, and whether the prerequisite each names is missing here.
PREREQUISITES = [
    (re.compile(r"needs (\w+) processors"), lambda m, stage: processors() < {
        "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "eight": 8}.get(m.group(1), 1 << 30)),
    (re.compile(r"reported by the address sanitizer instead"), lambda m, stage: stage.startswith("asan")),
    (re.compile(r"no home folder in the user database"), lambda m, stage: no_home_folder()),
    (re.compile(r"cannot become an unprivileged user"), lambda m, stage: os.geteuid() != 0),
]


def skip_reason(text):
    # GoogleTest prints "<file>:<line>: Skipped" and then the message on the lines that follow.
    lines = (text or "").splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            rest = [l for l in lines[i + 1:i + 4] if l and not l.startswith("[")]
            return " ".join(rest).strip()
    return ""


def skip_allowed(reason, stage):
    for pattern, missing in PREREQUISITES:
        m = pattern.search(reason)
        if m:
            return missing(m, stage)
    return False


def main():
    results = sys.argv[1]
    counts = {}  # (stage, program) -> [passed, failed, skipped]
    skips = []   # (stage, program, test, reason, allowed)

    def count(stage, program, kind):
        counts.setdefault((stage, program), [0, 0, 0])[kind] += 1

    names = sorted(os.listdir(results))
    # GoogleTest reports first: each suite of a program run by ctest writes one, test by test.
    reported = {}  # (stage, program, suite file part) -> whether it holds a failure
    for name in names:
        if not name.endswith(".gtest.xml"):
            continue
        path = os.path.join(results, name)
        parts = name[:-len(".gtest.xml")].split(".", 2)
        stage, program = parts[0], parts[1]
        suite = parts[2] if len(parts) > 2 else ""
        try:
            root = ET.parse(path).getroot()
        except ET.ParseError:
            print(f"summary: {name} cannot be read")
            count(stage, program, 1)
            reported[(stage, program, suite)] = True
            continue
        failed_here = False
        for case in root.iter("testcase"):
            if case.get("result") == "skipped" or case.find("skipped") is not None:
                sk = case.find("skipped")
                # "<file>:<line>" and then the message.
                reason = (sk.get("message") or "") if sk is not None else ""
                reason = " ".join(reason.strip().split("\n")[1:]).strip() or reason.strip()
                count(stage, program, 2)
                skips.append((stage, program, case.get("classname") + "." + case.get("name"), reason,
                              skip_allowed(reason, stage)))
            elif case.find("failure") is not None:
                count(stage, program, 1)
                failed_here = True
            else:
                count(stage, program, 0)
        reported[(stage, program, suite)] = failed_here
    reported_programs = {(st, pr) for (st, pr, _) in reported}

    for name in names:
        if not name.endswith(".ctest.xml"):
            continue
        path = os.path.join(results, name)
        stage = name[:-len(".ctest.xml")]
        programs = {}
        try:
            with open(os.path.join(results, stage + ".programs.json")) as f:
                for t in json.load(f).get("tests", []):
                    cmd = t.get("command") or []
                    programs[t["name"]] = os.path.basename(cmd[0]) if cmd else "?"
                    # Scripts run by an interpreter are named by the script.
                    if programs[t["name"]] in ("bash", "sh", "python3") and len(cmd) > 1:
                        programs[t["name"]] = os.path.basename(cmd[1])
        except (OSError, ValueError):
            pass
        try:
            root = ET.parse(path).getroot()
        except ET.ParseError:
            print(f"summary: {name} cannot be read")
            count(stage, "?", 1)
            continue
        for case in root.iter("testcase"):
            test = case.get("name")
            program = programs.get(test, "?")
            status = case.get("status")
            failed_case = case.find("failure") is not None or status == "fail"
            if (stage, program) in reported_programs:
                # A suite of a GoogleTest program: its report counted its tests. A suite that failed
                # without a failure in its report ended abnormally (a crash, a sanitizer's stop, a
                # time-out) and counts once more.
                suite = test[len(program) + 1:].replace("/", "_") if test.startswith(program + ".") else test
                if failed_case and not reported.get((stage, program, suite), False):
                    print(f"summary: {test} ({stage}) ended without reporting its failure")
                    count(stage, program, 1)
                continue
            if status == "notrun" or case.find("skipped") is not None:
                out = case.find("system-out")
                reason = skip_reason(out.text if out is not None else "")
                # A test that never started (a missing program) is no skip: it failed.
                if not reason and status == "notrun" and case.find("skipped") is None:
                    count(stage, program, 1)
                    continue
                count(stage, program, 2)
                skips.append((stage, program, test, reason, skip_allowed(reason, stage)))
            elif failed_case:
                count(stage, program, 1)
            else:
                count(stage, program, 0)

    print(f"{'stage':<10} {'program':<32} {'passed':>7} {'failed':>7} {'skipped':>8}")
    total = [0, 0, 0]
    for (stage, program), (p, f, s) in sorted(counts.items()):
        print(f"{stage:<10} {program:<32} {p:>7} {f:>7} {s:>8}")
        total = [total[0] + p, total[1] + f, total[2] + s]
    print(f"{'all':<10} {'':<32} {total[0]:>7} {total[1]:>7} {total[2]:>8}")
    bad = 0
    for stage, program, test, reason, allowed in skips:
        verdict = "prerequisite missing here" if allowed else "FAILED: its prerequisite exists"
        print(f"skip {stage} {program} {test}: '{reason}' ({verdict})")
        bad += 0 if allowed else 1
    return 1 if bad or total[1] else 0


if __name__ == "__main__":
    sys.exit(main())
