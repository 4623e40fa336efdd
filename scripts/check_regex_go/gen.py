#!/usr/bin/env python3
"""Random cases for the differential check of patterns and URLs.

gen.py cases N SEED > cases.txt     writes N cases per function
gen.py compare cases.txt ours.txt go.txt   reports the disagreements
"""
import random
import sys

# Text pieces: ASCII, multi-byte characters, a real U+FFFD and the invalid
# forms Go reads as U+FFFD one byte at a time.
TEXT = ["a", "b", "ab", "A", "_", "1", " ", "\n", "-", ".", "é", "€", "日", "\U0001F600", "\ufffd",
        b"\xff", b"\x80", b"\xe2\x82", b"\xc0\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xc3"]
ATOMS = ["a", "b", "é", "€", ".", "[ab]", "[^a]", "[^€]", "[é€]", r"\w", r"\W", r"\d", r"\D", r"\s", r"\S",
         r"\b", r"\B", "^", "$", r"\pL", r"\PL", r"\p{Greek}", r"\x{FFFD}", r"[^\x{FFFD}]", r"\A", r"\z",
         "[[:alpha:]]", "[^[:space:]]", "(?i:A)", "(?s:.)", r"\n", "日", "(?:)", r"\Qa.\E"]
REPEATS = ["", "", "", "*", "+", "?", "*?", "+?", "??", "{2}", "{1,2}", "{0,}"]
BROKEN = ["(", ")", "*", "[", "]", r"\C", "(?P<é>a)", "(?P<a1_>a)", "(?P<>a)", "(?<n>a)", "{1001}", "[z-a]",
          r"\8", r"\1", "(?P=n)", "(?i", "x**", "x++", "(?z)", "\\", r"\p{Foo}", "[[:foo:]]", r"\Q\C\E", "[\\C]",
          "a{2,1}", "(?P<n>a)(?P<n>b)", r"\X", "(?#c)", "(?-)", "(?i-i)", "x{,2}", "[a-\\d]", "\xff"]


def enc(s):
    return s.encode() if isinstance(s, str) else s


def hexs(b):
    return b.hex() if b else "-"


def text(r):
    return b"".join(enc(r.choice(TEXT)) for _ in range(r.randint(0, 8)))


def pattern(r, depth=0):
    parts = []
    for _ in range(r.randint(1, 3)):
        k = r.random()
        if k < 0.2 and depth < 3:
            inner = pattern(r, depth + 1)
            if r.random() < 0.3:
                inner += "|" + pattern(r, depth + 1)
            a = r.choice(["(", "(?:", "(?P<g%d>" % r.randint(0, 9), "(?i:", "(?s:", "(?m:"])
            parts.append(a + inner + ")" + r.choice(REPEATS))
        else:
            parts.append(r.choice(ATOMS) + r.choice(REPEATS))
    p = "".join(parts)
    if depth == 0 and r.random() < 0.15:
        p = r.choice(["(?i)", "(?s)", "(?m)", "(?U)"]) + p
    return p


def broken(r):
    p = pattern(r)
    i = r.randint(0, len(p))
    return p[:i] + r.choice(BROKEN) + p[i:]


def nested(r):
    n = r.choice([997, 998, 999, 1000, 1001, 1002]) + r.randint(-1, 1)
    kind = r.choice(["(", "(?:", "(a", "a(", "(?:a|", "((", "(a*", "(?P<x>"])
    tail = r.choice(["", "*", "+", "?", "{2}"])
    core = r.choice(["a", "ab", "", "[ab]", "a|b", "a*"])
    return kind * n + core + (")" + tail) * n * kind.count("(")


URL_PARTS = {
    "scheme": ["http:", "HTTPS:", "ftp:", "mailto:", "", "", "a+b.c:", "1a:", ":"],
    "slashes": ["//", "//", "/", "", "///"],
    "user": ["", "", "", "@", "u@", "u:p@", "u:@", ":@", "a%40b@", "u p@", "%zz@", "@@", "é@"],
    "host": ["h", "a.b", "", "[::1]", "[fe80::1%25en0]", "h:80", "h:", "h:x", "Ex.COM", "%41", "b%C3%BC"],
    "path": ["", "/", "/a/b", "/a b", "/%2F", "/a/../b", "/./c", "a:b", "/é", "/%zz", "/{x}", "x", "../y", ";p"],
    "query": ["", "", "?", "?q=1", "?a b", "??", "?%zz", "?x#"],
    "frag": ["", "", "#", "#f", "#a b", "#%20", "#a#b", "#%zz", "#\t"],
}


def url(r):
    return "".join(r.choice(URL_PARTS[k]) for k in ["scheme", "slashes", "user", "host", "path", "query", "frag"])


def cases(n, seed):
    r = random.Random(seed)
    out = []
    for _ in range(n):
        out.append("C " + hexs(enc(broken(r) if r.random() < 0.7 else pattern(r))))
    for _ in range(n // 50):
        out.append("C " + hexs(enc(nested(r))))
    for op in "FAMR":
        for _ in range(n):
            line = "%s %s %s" % (op, hexs(enc(pattern(r))), hexs(text(r)))
            if op == "A":
                line += " %d" % r.choice([-1, -1, 0, 1, 2, 3])
            out.append(line)
    for _ in range(n):
        out.append("U " + hexs(enc(url(r))))
    for _ in range(n):
        out.append("J %s %s" % (hexs(enc(url(r))), hexs(enc(url(r)))))
    return out


def show(field):
    return "-" if field == "-" else repr(bytes.fromhex(field))


def compare(case_file, ours_file, go_file, examples=6):
    with open(case_file) as f:
        cs = f.read().splitlines()
    with open(ours_file) as f:
        ours = f.read().splitlines()
    with open(go_file) as f:
        gos = f.read().splitlines()
    assert len(cs) == len(ours) == len(gos), (len(cs), len(ours), len(gos))
    total, bad = {}, {}
    for c, a, b in zip(cs, ours, gos):
        op = c.split()[0]
        total[op] = total.get(op, 0) + 1
        fa, fb = a.split(" "), b.split(" ")
        if op == "U" and len(fa) == len(fb) == 17:
            fa[4] = fb[4] = "-"  # userinfo is kept as written here, Go keeps it decoded
        if op == "C" and fa[0] == fb[0] == "ok":
            fa = fb  # both accept; the group lists are compared by F/A
        if fa != fb:
            bad.setdefault(op, []).append((c, a, b))
    for op in total:
        print("%s: %d cases, %d disagreements" % (op, total[op], len(bad.get(op, []))))
        for c, a, b in bad.get(op, [])[:examples]:
            print("   case", " ".join(show(x) if i else x for i, x in enumerate(c.split(" ")[:3])), *c.split(" ")[3:])
            print("     ours", " ".join(show(x) if len(x) > 1 and all(ch in "0123456789abcdef" for ch in x) else x
                                      for x in a.split(" ")))
            print("     go  ", " ".join(show(x) if len(x) > 1 and all(ch in "0123456789abcdef" for ch in x) else x
                                      for x in b.split(" ")))
    return sum(len(v) for v in bad.values())


if __name__ == "__main__":
    if sys.argv[1] == "cases":
        print("\n".join(cases(int(sys.argv[2]), int(sys.argv[3]))))
    else:
        sys.exit(1 if compare(*sys.argv[2:5]) else 0)
