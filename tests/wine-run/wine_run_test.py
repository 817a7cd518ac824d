#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Windows test runner (cmake/wine-run) tells a start failure from a test
failure: a stand-in for wine plays each start's outcome.

  wine_run_test.py RUNNER STAND_IN"""
import os
import signal
import subprocess
import sys
import tempfile
import unittest

RUNNER, STAND_IN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
RETRY_LINE = "Wine did not start it; starting it again"
GIVE_UP_LINE = "did not start 3 times"


def run_runner(args, stdin=""):
    with tempfile.TemporaryDirectory() as folder:
        starts = os.path.join(folder, "starts")
        env = dict(os.environ, QLHID_WINE=STAND_IN, STAND_IN_STARTS=starts,
                   WINEPREFIX=os.path.join(folder, "prefix"), HOME=folder,
                   TMPDIR=folder)
        env.pop("WINEPATH", None)
        done = subprocess.run([RUNNER] + args, input=stdin, capture_output=True, text=True,
                              env=env, cwd=folder, timeout=60)
        count = 0
        if os.path.exists(starts):
            with open(starts) as lines:
                count = len(lines.readlines())
        # The runner's lines kept beside the prefix.
        log = []
        if os.path.exists(os.path.join(folder, "wine-run.log")):
            with open(os.path.join(folder, "wine-run.log")) as lines:
                log = lines.readlines()
        done.log = log
        return done, count


class StartFailures(unittest.TestCase):
    def test_each_outcome(self):
        # (plan of the starts, status, starts, lines saying it starts again, gives up)
        cases = [
            # Never started once (a DLL not loaded, a DLL's start-up failed,
            # Wine killed by a fault): the second start runs.
            ("silent:53,out:0", 0, 2, 1, False),
            ("silent:66,out:0", 0, 2, 1, False),
            ("fault,out:0", 0, 2, 1, False),
            ("silent:53,silent:66,out:0", 0, 3, 2, False),
            # Never starts: three starts, then its own status, as before.
            ("silent:53", 53, 3, 2, True),
            ("fault", -signal.SIGSEGV, 3, 2, True),
            # It ran: whatever it wrote, a failure fails at once.
            ("out:53,out:0", 53, 1, 0, False),
            ("err:53,out:0", 53, 1, 0, False),
            ("out:1,out:0", 1, 1, 0, False),
            ("out-fault,out:0", -signal.SIGSEGV, 1, 0, False),
            # A status that does not say "never ran" is the test's own, even silent.
            ("silent:1,out:0", 1, 1, 0, False),
            ("silent:5,out:0", 5, 1, 0, False),
            # Success, with or without output, is never run again.
            ("silent:0,out:1", 0, 1, 0, False),
            ("out:0,out:1", 0, 1, 0, False),
        ]
        for plan, status, starts, retries, gives_up in cases:
            with self.subTest(plan=plan):
                done, count = run_runner([plan])
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(count, starts)
                self.assertEqual(done.stderr.count(RETRY_LINE), retries, done.stderr)
                self.assertEqual(GIVE_UP_LINE in done.stderr, gives_up, done.stderr)
                self.assertEqual(len(done.log), retries + gives_up, done.log)
                if plan.startswith("out"):
                    self.assertEqual(done.stdout, "ran, start 1\n")
                if plan.startswith("err"):
                    self.assertTrue(done.stderr.startswith("ran, start 1\n"), done.stderr)
                if status == 0 and retries:
                    # The start that ran is the one whose output is seen.
                    self.assertEqual(done.stdout, "ran, start %d\n" % starts)

    def test_program_gets_its_arguments_input_and_folders(self):
        done, count = run_runner(["--dll-path", "/opt/a b", "--dll-path", "/c", "--locale",
                                  "/loc/ja_JP.UTF-8", "args", "one", "two words", ""],
                                 stdin="line in\n")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(count, 1)
        self.assertEqual(done.stdout.splitlines(),
                         [repr(["one", "two words", ""]), "Z:\\c;Z:\\opt\\a b", "ja_JP.UTF-8",
                          "line in"])

    def test_input_reaches_the_start_that_runs(self):
        done, count = run_runner(["silent:53,args"], stdin="kept\n")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(count, 2)
        self.assertEqual(done.stdout.splitlines()[-1], "kept")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
