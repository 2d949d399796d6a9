#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The driver's texts are written once, in include/pbxlink/texts.h: hosts, the trace reader and the
# replay recognise what happened by their bytes, so a second copy that drifts breaks them unseen.
# Lists every string literal in the given trees that writes a text of the header again.
import os
import re
import sys

SOURCES = (".c", ".cpp", ".h", ".hpp")
# A piece of a text this long is a copy wherever a literal holds it; a shorter one only where a
# literal is nothing but that piece (" RX: ", "Primljen je ACK"), so that common words stay free,
# and pieces shorter still (the ": " of a format) are no words of the driver's.
LONG_PIECE = 12
SHORT_PIECE = 3
ESCAPES = {"n": 10, "t": 9, "r": 13, "0": 0, "a": 7, "b": 8, "f": 12, "v": 11,
           "\\": 92, "'": 39, '"': 34, "?": 63}


def unescape(body):
    """The bytes of a C string literal's body."""
    out, i = bytearray(), 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8", "surrogateescape")
            i += 1
            continue
        nxt = body[i + 1]
        if nxt == "x":
            digits = re.match(r"[0-9A-Fa-f]+", body[i + 2:]).group(0)
            out.append(int(digits, 16) & 0xFF)
            i += 2 + len(digits)
        elif nxt in "01234567":
            digits = re.match(r"[0-7]{1,3}", body[i + 1:]).group(0)
            out.append(int(digits, 8) & 0xFF)
            i += 1 + len(digits)
        else:
            out.append(ESCAPES.get(nxt, ord(nxt)))
            i += 2
    return bytes(out)


TOKEN = re.compile(r'''
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\((?P<rawbody>.*?)\)(?P=delim)")
  | (?P<string>(?:u8|u|U|L)?"(?P<body>(?:[^"\\\n]|\\.)*)")
  | (?P<char>'(?:[^'\\\n]|\\.)*')
  | (?P<name>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<space>\s+)
  | (?P<other>.)
''', re.S | re.X)


def literals(text):
    """(line number, bytes, names) of every run of adjacent string literals and macro names."""
    runs, current, line = [], None, 1
    for m in TOKEN.finditer(text):
        kind = next(k for k in ("comment", "raw", "string", "char", "name", "space", "other") if m.group(k))
        if kind in ("string", "raw"):
            piece = unescape(m.group("body")) if kind == "string" else m.group("rawbody").encode("utf-8", "surrogateescape")
            if current is None:
                current = [line, b""]
                runs.append(current)
            current[1] += piece
        elif kind not in ("space", "comment"):
            current = None
        line += m.group(0).count("\n")
    return [(number, data) for number, data in runs]


def header_texts(path):
    """Each macro of the header and its bytes (macros may be built of earlier ones)."""
    with open(path, encoding="latin-1") as f:
        source = f.read().replace("\\\n", " ")
    source = re.sub(r"/\*.*?\*/", " ", source, flags=re.S)
    texts = {}
    for name, value in re.findall(r"^\s*#\s*define\s+(PBX_\w+)\s+(.*)$", source, re.M):
        data = b""
        for m in TOKEN.finditer(value):
            if m.group("string"):
                data += unescape(m.group("body"))
            elif m.group("name"):
                data += texts[m.group("name")]
        texts[name] = data
    return texts


CONVERSION = re.compile(rb"%[-+ #0]*[0-9]*(?:\.[0-9]+)?(?:ll|l|h|z)?[diouxXeEfgGsc]")


def pieces(texts):
    """(name, piece) for the fixed parts of every text: a format's parts between its conversions."""
    found = []
    for name, data in texts.items():
        for part in CONVERSION.split(data) if name.endswith("_FORMAT") else [data]:
            part = part.strip()
            if len(part) >= SHORT_PIECE:
                found.append((name, part))
    return found


def encodings(piece):
    """The piece as the driver writes it (Windows-1250) and as a tool may write it (UTF-8)."""
    forms = {piece}
    try:
        forms.add(piece.decode("cp1250").encode("utf-8"))
    except UnicodeDecodeError:
        pass
    return forms


def copies(header, roots):
    known = [(name, form.lower()) for name, piece in pieces(header_texts(header)) for form in encodings(piece)]
    header = os.path.realpath(header)
    for root in roots:
        for dirpath, dirs, files in os.walk(root):
            dirs.sort()
            for file in sorted(files):
                path = os.path.join(dirpath, file)
                if not file.endswith(SOURCES) or os.path.realpath(path) == header:
                    continue
                with open(path, encoding="utf-8", errors="surrogateescape") as f:
                    text = f.read()
                for number, data in literals(text):
                    data = data.lower()
                    held = [(len(piece), name) for name, piece in known
                            if (len(piece) >= LONG_PIECE and piece in data) or data.strip() == piece]
                    if held:  # named by the longest text it holds: the one it copies
                        yield f"{path}:{number}: writes {max(held)[1]} again; use the macro of pbxlink/texts.h"


def main(argv):
    if len(argv) < 3:
        print("usage: check_texts.py TEXTS_HEADER TREE...", file=sys.stderr)
        return 2
    faults = list(copies(argv[1], argv[2:]))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
