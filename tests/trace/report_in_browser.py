#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The report of a busy hotel's month (outages, a timeout storm, the daylight-saving day) rendered
by a real browser: Chromium headless loads the page, its DOM after loading must hold the main
elements and none of them empty, its console must stay silent, and the screenshot must show a
drawn timeline. The console check is first shown to see errors on a page that has them.

usage: report_in_browser.py PBXLINK_TRACE PBXTRACE_MONTH WORK_DIR
Exit 77 (skipped) only when no chromium is installed.
"""
import html.parser
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

SKIP = 77


def fail(why):
    print("FAIL: " + why)
    sys.exit(1)


def chromium_binary():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def run_chromium(browser, work, page, *args):
    """The page's DOM after loading, and what the browser logged (console messages among it)."""
    profile = os.path.join(work, "profile")
    command = [browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
               "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0",
               "--window-size=1280,1300", "--hide-scrollbars", *args, "file://" + page]
    done = subprocess.run(command, capture_output=True, timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def console_lines(log):
    return [line for line in log.splitlines() if "CONSOLE" in line or "Failed to load resource" in line]


class Dom(html.parser.HTMLParser):
    """Elements by id with their attributes and the text inside them; elements by class."""

    def __init__(self):
        super().__init__()
        self.by_id = {}
        self.by_class = {}
        self.links = []
        self.open = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        node = {"tag": tag, "attrs": a, "text": "", "children": 0}
        for parent in self.open:
            parent["children"] += 1
        if "id" in a:
            self.by_id[a["id"]] = node
        for c in (a.get("class") or "").split():
            self.by_class.setdefault(c, []).append(node)
        if tag == "a" and "href" in a:
            self.links.append(a["href"])
        if tag not in ("br", "img", "meta", "link", "input", "line", "rect", "path", "polygon", "polyline"):
            self.open.append(node)

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if self.open and self.open[-1]["tag"] == tag:
            self.open.pop()

    def handle_endtag(self, tag):
        for i in range(len(self.open) - 1, -1, -1):
            if self.open[i]["tag"] == tag:
                del self.open[i:]
                break

    def handle_data(self, data):
        for node in self.open:
            node["text"] += data


def png_pixels(path):
    """Width, height and rows of RGB(A) bytes of a PNG, from the standard library's zlib alone."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("the screenshot is not a PNG")
    pos, idat, width, height, kind = 8, b"", 0, 0, 0
    while pos < len(data):
        length, name = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if name == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", body[:10])
            if depth != 8 or kind not in (2, 6):
                fail("unexpected PNG format %d/%d" % (depth, kind))
        elif name == b"IDAT":
            idat += body
        pos += 12 + length
    step = 3 if kind == 2 else 4
    raw = zlib.decompress(idat)
    rows, previous, stride, at = [], bytearray(width * step), width * step, 0
    for _ in range(height):
        f, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            if f == 1:
                line[i] = (line[i] + left) & 255
            elif f == 2:
                line[i] = (line[i] + up) & 255
            elif f == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif f == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(line)
        previous = line
    return width, height, step, rows


def main():
    if len(sys.argv) != 4:
        fail(__doc__)
    trace, month, work = sys.argv[1:]
    browser = chromium_binary()
    if not browser:
        print("SKIPPED: no chromium on this machine (apt-get install chromium, or make deps): "
              "the report is not rendered in a browser")
        return SKIP
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    # The console check must be able to fail: a page with a script error and a missing image.
    probe = os.path.join(work, "probe.html")
    with open(probe, "w") as f:
        f.write("<!DOCTYPE html><html><body><img src='missing.png'>"
                "<script>console.error('probe error'); undefinedFunction();</script></body></html>")
    _, _, log = run_chromium(browser, work, probe, "--dump-dom")
    if not console_lines(log):
        fail("the console check sees nothing on a page with errors: it would be blind\n" + log[-2000:])

    site = os.path.join(work, "site")
    env = dict(os.environ, TZ="Europe/Zagreb")
    made = subprocess.run([month, site], capture_output=True, text=True, env=env, timeout=300)
    if made.returncode != 0:
        fail("the month was not generated: " + made.stderr)
    print(made.stdout.strip())
    files = sorted(os.path.join(site, n) for n in os.listdir(site))
    page = os.path.join(work, "report.html")
    done = subprocess.run([trace, "--zone", "Europe/Zagreb", "--report", page] + files, capture_output=True, text=True,
                          timeout=300)
    if done.returncode != 0:
        fail("pbxlink-trace --report failed: " + done.stderr)
    source = open(page, encoding="utf-8").read()
    for forbidden in ("<script", "http:", "https:", "url(", "<link", "src=", "@import"):
        if forbidden in source:
            fail("the page is not self-contained: it holds '%s'" % forbidden)

    code, dom_text, log = run_chromium(browser, work, page, "--dump-dom")
    if code != 0 or "</html>" not in dom_text:
        fail("chromium did not load the page (exit %d)\n%s" % (code, log[-2000:]))
    errors = console_lines(log)
    if errors:
        fail("console messages:\n" + "\n".join(errors))
    dom = Dom()
    dom.feed(dom_text)

    def element(ident, least_children=1, text=None):
        node = dom.by_id.get(ident)
        if node is None:
            fail("no element #" + ident)
        if node["children"] < least_children:
            fail("#%s has %d elements inside, fewer than %d" % (ident, node["children"], least_children))
        if text is not None and text not in node["text"]:
            fail("#%s does not say '%s': %s" % (ident, text, node["text"][:300]))
        return node

    element("summary", 1, "31 files")
    element("timeline-chart", 20, "25.10.")
    element("round-trip-chart", 12)
    element("refusal-chart", 3, "Date and/or time is wrong or missing")
    element("worst-table", 10, "timeout storm")
    element("conversations", 5)
    for cls, least in (("outage", 4), ("timeout", 25), ("alarm", 4), ("rx", 1), ("tx", 1), ("checkin", 1), ("checkout", 1)):
        if len(dom.by_class.get(cls, [])) < least:
            fail("fewer than %d elements of class %s in the timeline" % (least, cls))
    for series in dom.by_class["rx"] + dom.by_class["tx"]:
        if len(series["attrs"].get("points", "").split()) < 2 * 24 * 31:
            fail("a series of the timeline has too few points")
    heights = [float(r["attrs"].get("height", "0")) for r in dom.by_class.get("bar", [])]
    if not any(h > 20 for h in heights):
        fail("no bar of the charts has a height")
    moments = [link[1:] for link in dom.links if link.startswith("#m")]
    if len(moments) < 10:
        fail("the worst moments link to %d conversations" % len(moments))
    for ident in moments:
        node = element(ident, 1)
        if len(node["text"].strip().splitlines()) < 5:
            fail("the conversation #%s is nearly empty" % ident)
    if "OUTAGE" not in dom.by_id[moments[0]]["text"]:
        fail("the longest outage's conversation does not show the outage")

    shot = os.path.join(work, "report.png")
    code, _, log = run_chromium(browser, work, page, "--screenshot=" + shot)
    if code != 0 or not os.path.exists(shot):
        fail("no screenshot (exit %d)\n%s" % (code, log[-2000:]))
    width, height, step, rows = png_pixels(shot)
    # The timeline's plot lies some 140 to 310 pixels down: coloured, not a blank page.
    colours, coloured = set(), 0
    for y in range(150, 300, 3):
        row = rows[y]
        for x in range(80, min(width, 1150), 3):
            r, g, b = row[x * step], row[x * step + 1], row[x * step + 2]
            colours.add((r // 16, g // 16, b // 16))
            coloured += abs(r - b) > 40 or abs(g - b) > 40
    if len(colours) < 12 or coloured < 500:
        fail("the screenshot's timeline is blank (%d colours, %d coloured pixels)" % (len(colours), coloured))
    print("PASS: %dx%d screenshot, %d elements with ids, %d conversations linked, %d colours in the timeline"
          % (width, height, len(dom.by_id), len(moments), len(colours)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
