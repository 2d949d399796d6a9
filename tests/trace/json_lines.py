#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""pbxlink-trace --json read by a JSON parser: a few days of the real driver's trace files and one
line of awkward received text (quotes, a backslash, control bytes, Croatian letters) give one
valid object per line, whose counts agree with --summary --json.

usage: json_lines.py PBXLINK_TRACE PBXTRACE_MONTH WORK_DIR
"""
import collections
import json
import os
import shutil
import subprocess
import sys


def fail(why):
    print("FAIL: " + why)
    sys.exit(1)


def main():
    trace, month, work = sys.argv[1:]
    shutil.rmtree(work, ignore_errors=True)
    site = os.path.join(work, "site")
    os.makedirs(site)
    made = subprocess.run([month, site, "--days", "3", "--calls", "400"], capture_output=True, text=True,
                          env=dict(os.environ, TZ="UTC"), timeout=120)
    if made.returncode != 0:
        fail("no days: " + made.stderr)
    files = sorted(os.path.join(site, n) for n in os.listdir(site))
    # A received text the driver could be sent, with its dump, appended to the last day.
    awkward = b'<Msg Command="RoomStatus" Sequence="900001"><Data Field="Note" Value="a \\ &quot;b&quot;\t\x01 \x8a\x9e"/></Msg>'
    with open(files[-1], "ab") as f:
        f.write(b"23:59:59 RX: " + awkward + b" (" + b"".join(b"%02X " % c for c in awkward) + b")\r\n")

    events = subprocess.run([trace, "--json"] + files, capture_output=True, timeout=120)
    summary = subprocess.run([trace, "--json", "--summary"] + files, capture_output=True, timeout=120)
    if events.returncode != 0 or summary.returncode != 0:
        fail("pbxlink-trace failed: " + events.stderr.decode() + summary.stderr.decode())
    lines = events.stdout.decode("utf-8").splitlines()
    parsed = []
    for number, line in enumerate(lines, 1):
        try:
            parsed.append(json.loads(line))
        except ValueError as e:
            fail("line %d is not JSON (%s): %s" % (number, e, line[:300]))
    counts = collections.Counter((e["direction"], e["command"].lower()) for e in parsed if "command" in e)
    totals = json.loads(summary.stdout)
    if totals["events"] != len(parsed):
        fail("%d events printed, the summary counts %d" % (len(parsed), totals["events"]))
    for c in totals["counts"]:
        if counts[(c["direction"], c["command"].lower())] != c["count"]:
            fail("%s %s: %d events, the summary says %d" % (c["direction"], c["command"],
                                                          counts[(c["direction"], c["command"].lower())], c["count"]))
    negative = sum(1 for e in parsed if "negative" in e["marks"])
    if negative != sum(n["count"] for n in totals["negative"]) or negative == 0:
        fail("%d negative acknowledgements printed, the summary has %s" % (negative, totals["negative"]))
    seen = set()
    for e in parsed:
        if "answers" in e:
            key = (e["answers"]["command"], e["answers"]["sequence"], e["answers"]["time"])
            if key not in seen:
                fail("an acknowledgement answers a message not printed before it: " + json.dumps(e))
            if e["round_trip_ms"] % 1000 != 0 or e["round_trip_ms"] < 0:
                fail("a round trip that is not a whole number of seconds: " + json.dumps(e))
        if "command" in e:
            seen.add((e["command"], e.get("sequence"), e["time"]))
    last = [e for e in parsed if e.get("sequence") == 900001]
    if len(last) != 1 or last[0]["fields"] != [["Note", 'a \\ "b"\t\x01 \u0160\u017e']]:
        fail("the awkward text did not come through: " + json.dumps(last))
    print("PASS: %d events, %d commands, %d negative acknowledgements" % (len(parsed), len(counts), negative))
    return 0


if __name__ == "__main__":
    sys.exit(main())
