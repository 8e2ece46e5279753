#!/usr/bin/env python3
"""Runs one command under sh -c, its output thrown away (its errors into ERRFILE), and
appends "wall cpu kb" to OUTFILE: wall and CPU (user + system) seconds to the microsecond,
from the wait4 of the process (its reaped children included), and the peak resident size in
KB as GNU time reports it (a process forked from this one would inherit Python's own peak).
GNU time's own start is in both sides' times alike. Exits 1 when the command fails.
Usage: timed_run.py OUTFILE ERRFILE COMMAND"""
import os
import subprocess
import sys
import tempfile
import time

out, err, command = sys.argv[1], sys.argv[2], sys.argv[3]
with tempfile.NamedTemporaryFile("r") as peak, open(err, "wb") as errors:
    start = time.perf_counter()
    child = subprocess.Popen(["/usr/bin/time", "-q", "-f", "%M", "-o", peak.name, "sh", "-c", command],
                             stdout=subprocess.DEVNULL, stderr=errors)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    kb = peak.read().split()
if os.waitstatus_to_exitcode(status) != 0 or not kb:
    sys.exit(1)
with open(out, "a") as f:
    f.write("%.6f %.6f %s\n" % (wall, usage.ru_utime + usage.ru_stime, kb[-1]))
