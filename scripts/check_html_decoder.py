#!/usr/bin/env python3
"""Cross-checks platform::UnescapeHTML against Python.

Builds a small harness around internal/platform/text/html.cpp, feeds it every
named reference with assorted suffixes, every code point as a numeric
reference, overflowing digit runs and random reference soup, and compares the
output with two decoders written here:

- `oracle`: the HTML5 tokenizer's character-reference states for text content,
  written out independently of the C++ code. The C++ output must equal it.
- `html.unescape` of the standard library. It leaves out the code points it
  considers invalid (controls such as U+0001, U+007F and noncharacters such as
  U+FFFE, U+FDD0) where HTML5 keeps them; such differences are counted and
  shown, anything else is a failure.

Usage: python3 scripts/check_html_decoder.py   (exit status 1 on a real mismatch)
Needs a C++23 compiler as $CXX (default c++).
"""

import html
import html.entities
import os
import pathlib
import random
import struct
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLE = html.entities.html5
MAX_NAME = max(map(len, TABLE))

HARNESS = r"""
#include "internal/platform/text/html.h"
#include <cstdint>
#include <cstdio>
#include <string>
// Records on stdin and stdout: 4-byte little-endian length, then the bytes.
int main() {
  uint32_t n;
  std::string in;
  while (std::fread(&n, 4, 1, stdin) == 1) {
    in.resize(n);
    if (n && std::fread(in.data(), 1, n, stdin) != n) return 2;
    const std::string out = platform::UnescapeHTML(in);
    const uint32_t m = static_cast<uint32_t>(out.size());
    std::fwrite(&m, 4, 1, stdout);
    std::fwrite(out.data(), 1, m, stdout);
  }
  return 0;
}
"""

WINDOWS_1252 = {
    0x80: 0x20AC, 0x82: 0x201A, 0x83: 0x0192, 0x84: 0x201E, 0x85: 0x2026, 0x86: 0x2020,
    0x87: 0x2021, 0x88: 0x02C6, 0x89: 0x2030, 0x8A: 0x0160, 0x8B: 0x2039, 0x8C: 0x0152,
    0x8E: 0x017D, 0x91: 0x2018, 0x92: 0x2019, 0x93: 0x201C, 0x94: 0x201D, 0x95: 0x2022,
    0x96: 0x2013, 0x97: 0x2014, 0x98: 0x02DC, 0x99: 0x2122, 0x9A: 0x0161, 0x9B: 0x203A,
    0x9C: 0x0153, 0x9E: 0x017E, 0x9F: 0x0178,
}


def python_drops(v):
    """Numbers html.unescape turns into nothing (after its own 0x80-0x9F table)."""
    return (0x01 <= v <= 0x08 or v == 0x0B or 0x0E <= v <= 0x1F or v == 0x7F
            or 0xFDD0 <= v <= 0xFDEF or (v <= 0x10FFFF and (v & 0xFFFE) == 0xFFFE))


def oracle(s, python_quirks=False):
    """HTML5 text-content decoding; python_quirks adds html.unescape's dropping."""
    out = []
    i, n = 0, len(s)
    while i < n:
        if s[i] != "&":
            out.append(s[i])
            i += 1
            continue
        j = i + 1
        if j < n and s[j] == "#":
            j += 1
            base, digits = 10, "0123456789"
            if j < n and s[j] in "xX":
                base, digits = 16, "0123456789abcdefABCDEF"
                j += 1
            k = j
            while k < n and s[k] in digits:
                k += 1
            if k == j:
                out.append("&")
                i += 1
                continue
            v = int(s[j:k], base)  # arbitrary precision: no clamping needed here
            if k < n and s[k] == ";":
                k += 1
            if v == 0 or v > 0x10FFFF or 0xD800 <= v <= 0xDFFF:
                v = 0xFFFD
            if not (python_quirks and python_drops(v)):
                out.append(chr(WINDOWS_1252.get(v, v)))
            i = k
            continue
        best = None
        for length in range(min(MAX_NAME, n - j), 0, -1):
            if s[j:j + length] in TABLE:
                best = length
                break
        if best is None:
            out.append("&")
            i += 1
        else:
            out.append(TABLE[s[j:j + best]])
            i = j + best
    return "".join(out)


def inputs():
    for name in sorted(TABLE):
        base = name.rstrip(";")
        for suffix in ("", ";", ";;", "x", "1", "=", " ", "&amp;", "\u00e9"):
            yield "&" + name + suffix
            yield "&" + base + suffix
        yield "&" + base[:-1] + ";"  # a prefix of a name
    # Every code point, in batches to keep the record count small.
    for fmt in ("&#x{:X};", "&#{:d}", "&#x{:04x}z"):
        for start in range(0, 0x110000, 4096):
            yield " ".join(fmt.format(v) for v in range(start, start + 4096))
    for digits in range(5, 60):
        for lead in "123456789":
            yield "&#" + lead * digits + ";"
            yield "&#x" + lead * digits + ";"
            yield "&#" + "0" * digits + "65;"
    rnd = random.Random(1)
    names = sorted(TABLE)
    pieces = ["&", "&", "&#", "&#x", "&#X", ";", "#", "x", "0", "9", "1", "F", "a", "z",
              " ", "<", "=", "\u00e9", "\U0001F600", "\u0000", "\r"]
    for _ in range(200000):
        parts = []
        for _ in range(rnd.randint(1, 12)):
            r = rnd.random()
            if r < 0.3:
                name = rnd.choice(names)
                parts.append("&" + name[: rnd.randint(1, len(name))])
            elif r < 0.45:
                parts.append("&#" + rnd.choice(["", "x", "X"]) + str(rnd.randint(0, 1 << rnd.randint(1, 40))))
            else:
                parts.append(rnd.choice(pieces))
        yield "".join(parts)


def build(tmp):
    src = tmp / "harness.cpp"
    exe = tmp / "harness"
    src.write_text(HARNESS)
    cxx = os.environ.get("CXX", "c++")
    subprocess.run([cxx, "-std=c++2b", "-O2", f"-I{ROOT}", str(src),
                    str(ROOT / "internal/platform/text/html.cpp"), "-o", str(exe)], check=True)
    return exe


def run(exe, cases):
    data = b"".join(struct.pack("<I", len(b)) + b for b in (c.encode() for c in cases))
    out = subprocess.run([str(exe)], input=data, stdout=subprocess.PIPE, check=True).stdout
    res, pos = [], 0
    while pos < len(out):
        (m,) = struct.unpack_from("<I", out, pos)
        res.append(out[pos + 4:pos + 4 + m].decode("utf-8"))
        pos += 4 + m
    return res


def main():
    cases = list(inputs())
    with tempfile.TemporaryDirectory() as t:
        got = run(build(pathlib.Path(t)), cases)
    assert len(got) == len(cases)

    wrong, dropped, other_python = [], set(), []
    python_differs = 0
    for c, g in zip(cases, got):
        if g != oracle(c):
            wrong.append((c, g, oracle(c)))
            continue
        py = html.unescape(c)
        if py == g:
            continue
        # The one known difference: Python leaves out code points HTML5 keeps.
        if py == oracle(c, python_quirks=True):
            python_differs += 1
            dropped.update(ch for ch in g if python_drops(ord(ch)))
        else:
            other_python.append((c, g, py))

    print(f"{len(cases)} inputs")
    print(f"oracle (HTML5 text content) vs C++: {len(wrong)} mismatches")
    for c, g, w in wrong[:20]:
        print(f"  in {c[:80]!r}\n    C++    {g[:80]!r}\n    oracle {w[:80]!r}")
    shown = ", ".join(f"U+{ord(ch):04X}" for ch in sorted(dropped)[:6])
    print(f"html.unescape vs C++: {python_differs} inputs where Python drops code points HTML5 keeps"
          f" ({len(dropped)} distinct: {shown}, ...)")
    print(f"html.unescape vs C++, other: {len(other_python)}")
    for c, g, p in other_python[:20]:
        print(f"  in {c[:80]!r}\n    C++    {g[:80]!r}\n    python {p[:80]!r}")
    return 1 if wrong or other_python else 0


if __name__ == "__main__":
    sys.exit(main())
