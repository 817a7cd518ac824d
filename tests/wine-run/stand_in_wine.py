#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Stands in for `wine` in the runner's test: PROGRAM is a plan of what each
start does, comma-separated, the last repeated:

  silent:N    ends with status N, writing nothing
  out:N       writes a line to standard output, then ends with status N
  err:N       writes a line to standard error, then ends with status N
  fault       dies of SIGSEGV, writing nothing
  out-fault   writes a line, then dies of SIGSEGV
  args        writes its arguments, WINEPATH, LC_ALL and a line of its input

Each start appends a line to the file STAND_IN_STARTS names."""
import os
import signal
import sys

plan = sys.argv[1].split(",")
with open(os.environ["STAND_IN_STARTS"], "a+") as starts:
    starts.seek(0)
    count = len(starts.readlines())
    starts.write("start\n")
step = plan[min(count, len(plan) - 1)]
kind, _, status = step.partition(":")
if kind in ("out", "out-fault"):
    print("ran, start %d" % (count + 1), flush=True)
elif kind == "err":
    print("ran, start %d" % (count + 1), file=sys.stderr, flush=True)
elif kind == "args":
    print(repr(sys.argv[2:]))
    print(os.environ.get("WINEPATH", ""))
    print(os.environ.get("LC_ALL", ""))
    print(sys.stdin.readline().rstrip("\n"), flush=True)
if kind.endswith("fault"):
    signal.signal(signal.SIGSEGV, signal.SIG_DFL)
    os.kill(os.getpid(), signal.SIGSEGV)
sys.exit(int(status or 0))
