"""Random cases for the cookie jar differential check, and the comparison."""
import random
import sys

HOSTS = ["a.example.com", "b.a.example.com", "example.com", "A.Example.COM.", "127.0.0.1", "[::1]", "localhost",
         "x.org", "b\u00fccher.example", "xn--bcher-kva.example", "1.2.3.4", "[::ffff:1.2.3.4]"]
PATHS = ["", "/", "/a", "/a/", "/a/b", "/a/b/c", "/ab", "/A/b", "/a;x/b"]
NAMES = ["a", "b", "A", "id", "x-y", "a b", "@", "\"q\"", "", "\u00e9", "a\tb"]
VALUES = ["1", "", "\"v\"", "\"", "a b", "a,b", " v", "v ", "x=y", "\"a\"b\"", "\u00e9", "a\\b", "%20", "\x7f"]
ATTRS = ["Secure", "HttpOnly", "secure=1", "Path=/", "path=/a", "Path=/a/b", "Path=a", "path=", "PATH = /a",
         "Domain=example.com", "domain=.example.com", "Domain=a.example.com", "domain=com", "domain=.",
         "domain=..example.com", "domain=example.com.", "Domain=127.0.0.1", "domain=::1", "domain=x.org",
         "Domain=.127.0.0.1", "domain=.1.2.3.4", "Domain=127.0.0.1.", "domain=[::1]", "domain=.::1",
         "Domain=\"example.com\"", "domain=EXAMPLE.com", "domain=", "Max-Age=0", "max-age=-1", "Max-Age=60",
         "max-age=01", "max-age=+5", "max-age=1e3", "max-age=99999999999999999999",
         "Expires=Wed, 09 Jun 2021 10:18:14 GMT", "expires=Thu, 01 Jan 1970 00:00:00 GMT",
         "expires=Sun, 01-Jan-2012 00:00:01 UTC", "expires=Sat, 31 Dec 2011 23:59:59 GMT",
         "expires=Fri, 31 Dec 9999 23:59:59 GMT", "expires=Wed, 09 Jun 2021 10:18:14", "expires=Wed,09 Jun 2021 10:18:14 GMT",
         "expires=Wed, 09 Jun 2021 10:18:14.5 PST", "expires=Mon, 29 Feb 2021 00:00:00 GMT", "expires=Sun, 01 Jan 2012 00:00:00 GMT+3",
         "SameSite=Lax", "", " ", "\u00e9=1", "foo"]


def cookie(rnd):
    s = rnd.choice(NAMES) + rnd.choice(["=", "=", "=", " = ", ""]) + rnd.choice(VALUES)
    for _ in range(rnd.randrange(4)):
        s += rnd.choice([";", "; ", " ;  "]) + rnd.choice(ATTRS)
    return rnd.choice(["", " ", "\t"]) + s + rnd.choice(["", " ", ";"])


def url(rnd):
    return rnd.choice(["http", "https", "http", "ftp"]) + "://" + rnd.choice(HOSTS) + rnd.choice(["", ":8080"]) + rnd.choice(PATHS)


def cases(n, seed):
    rnd = random.Random(seed)
    out = sys.stdout.buffer
    for _ in range(n):
        vals = [cookie(rnd) for _ in range(rnd.randrange(1, 4))]
        line = url(rnd) + "\t" + url(rnd) + "\t" + "\x1f".join(vals)
        out.write(line.encode("utf-8") + b"\n")


def compare(case_file, ours_file, go_file):
    cs = open(case_file, "rb").read().split(b"\n")
    ours = open(ours_file, "rb").read().split(b"\n")
    go = open(go_file, "rb").read().split(b"\n")
    bad = 0
    for c, a, b in zip(cs, ours, go):
        if a != b:
            bad += 1
            if bad <= 20:
                print("case:", c, "\n  ours:", a, "\n  go:  ", b)
    print(f"{len(cs) - 1} cases, {bad} differences")
    sys.exit(1 if bad else 0)


if sys.argv[1] == "cases":
    cases(int(sys.argv[2]), int(sys.argv[3]))
else:
    compare(*sys.argv[2:5])
