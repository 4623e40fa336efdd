#!/usr/bin/python3
"""sdk/plugin.schema.json against `kxplugin check`, the final word.

Every case is a manifest; `check` decides whether it is valid, and the schema
must agree, except where a case names the rule that a schema cannot express
(the list that sdk/README.md gives). A case whose verdicts agree although it
is marked, or differ although it is not, fails: so the list stays true when
the schema or the tool changes. The samples and the manifests of the
reference must pass the schema too, and random strings around the limits of
id, version and domains must get the same verdict from both.

Usage: schema_test.py <kxplugin> <source dir>. Needs Debian's
python3-jsonschema; exits 77 (skipped) without it.
"""

import copy
import glob
import json
import os
import random
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    print("skipped: the schema test needs python3-jsonschema (apt-get install python3-jsonschema)")
    sys.exit(77)

KXPLUGIN, SOURCE = sys.argv[1], sys.argv[2]
with open(os.path.join(SOURCE, "sdk", "plugin.schema.json"), encoding="utf-8") as f:
    SCHEMA = json.load(f)
jsonschema.Draft202012Validator.check_schema(SCHEMA)
VALIDATOR = jsonschema.Draft202012Validator(SCHEMA)

# The bases of the manifest reader's own tests.
RULES = {
    "$schema": "https://example.org/plugin.schema.json",
    "id": "filehost", "name": "Filehost", "version": "1.0.0", "author": "Jane",
    "description": {"de": "Beispiel", "en": "Example"}, "homepage": "https://filehost.example",
    "type": "rules", "domains": ["www.filehost.example", "FH.example"],
    "urlPattern": "^https?://(www\\.)?filehost\\.example/f/(?P<id>\\w+)",
    "accounts": "login", "minApp": "1.5.0",
    "rules": {
        "login": [
            {"post": "https://filehost.example/login", "form": "#login",
             "fields": {"user": "{user}", "pass": "{pass}"}, "follow": False},
            {"fail": "Falsches Passwort", "error": "Anmeldung abgelehnt"},
        ],
        "resolve": [
            {"get": "{url}", "headers": {"Referer": "{url}"}},
            {"if": "!account", "wait": "{wait}"},
            {"match": "href=\"(?P<link>[^\"]+)\"", "in": "page", "optional": True},
            {"post": "https://filehost.example/api", "json": {"id": "{id}", "n": 2, "deep": [True, None]}},
            {"extract": {"size": "data.size"}},
            {"set": {"name": "{id}.bin"}},
            {"browser": "captcha"},
            {"result": {"url": "{link}", "name": "{name}", "size": "{size}", "maxConns": 2,
                        "headers": {"Cookie": "a=b"}, "package": "{id}"}},
        ],
    },
}
PROCESS = {
    "id": "spin", "name": "Spin", "version": "0.1.0", "author": "A", "type": "process",
    "domains": ["spin.example"], "run": {"windows-amd64": ["bin/spin.exe"], "default": ["bin/spin", "-v"]},
}
RESULT = {"result": {"url": "u"}}

# Rules that a schema cannot express (the tool refuses, the schema passes)
# and what the schema refuses on purpose (the tool reads it, leniently).
PATTERN = "patterns are compiled (RE2) only by check"
BYTES = "the name's limit is 60 bytes in UTF-8; a schema counts characters"
STRICTER = "the schema takes keys in their one spelling and no null; the tool is lenient"
NON_INTEGER = "a schema counts 2.0 as an integer; the tool wants an integer's digits"


def edit(base, change):
    m = copy.deepcopy(base)
    change(m)
    return m


def setting(key, value):
    return lambda m: m.__setitem__(key, value)


def dropping(key):
    return lambda m: m.pop(key)


def steps(resolve, login=None):
    def change(m):
        m["rules"] = {"resolve": resolve}
        if login is not None:
            m["rules"]["login"] = login
    return change


# (what, manifest, the reason why the verdicts differ, or None when they agree)
CASES = [
    ("rules base", RULES, None),
    ("process base", PROCESS, None),
    ("id of 2", edit(RULES, setting("id", "a-")), None),
    ("id of 40", edit(RULES, setting("id", "a" * 40)), None),
    ("id of 41", edit(RULES, setting("id", "a" * 41)), None),
    ("id too short", edit(RULES, setting("id", "a")), None),
    ("id leading dash", edit(RULES, setting("id", "-ab")), None),
    ("id upper case", edit(RULES, setting("id", "Ab")), None),
    ("id final newline", edit(RULES, setting("id", "ab\n")), None),
    ("id a number", edit(RULES, setting("id", 5)), None),
    ("id missing", edit(RULES, dropping("id")), None),
    ("name 60 ASCII", edit(RULES, setting("name", "n" * 60)), None),
    ("name 61 ASCII", edit(RULES, setting("name", "n" * 61)), None),
    ("name 30 two-byte", edit(RULES, setting("name", "é" * 30)), None),
    ("name 31 two-byte", edit(RULES, setting("name", "é" * 31)), BYTES),
    ("name blank", edit(RULES, setting("name", " \t\u3000")), None),
    ("name empty", edit(RULES, setting("name", "")), None),
    ("name missing", edit(RULES, dropping("name")), None),
    ("version four digits", edit(RULES, setting("version", "0001.0000.9999")), None),
    ("version two parts", edit(RULES, setting("version", "1.0")), None),
    ("version four parts", edit(RULES, setting("version", "1.0.0.0")), None),
    ("version five digits", edit(RULES, setting("version", "10000.0.0")), None),
    ("version non-ASCII digit", edit(RULES, setting("version", "1.0.\u0661")), None),
    ("version suffix", edit(RULES, setting("version", "1.0.0-beta")), None),
    ("author blank", edit(RULES, setting("author", "\u00a0")), None),
    ("author missing", edit(RULES, dropping("author")), None),
    ("description not strings", edit(RULES, setting("description", {"de": 1})), None),
    ("url pattern", edit(RULES, setting("urlPattern", "(a")), PATTERN),
    ("url pattern in Perl's named group", edit(RULES, setting("urlPattern", "(?<id>x)")), PATTERN),
    ("accounts case", edit(RULES, setting("accounts", "Login")), None),
    ("accounts apikey", edit(RULES, setting("accounts", "apikey")), None),
    ("accounts empty", edit(RULES, setting("accounts", "")), None),
    ("type missing", edit(RULES, dropping("type")), None),
    ("type case", edit(RULES, setting("type", "Rules")), None),
    ("unknown key", edit(RULES, setting("domain", ["a.example"])), None),
    ("domains a string", edit(RULES, setting("domains", "a.example")), None),
    ("domains empty", edit(RULES, setting("domains", [])), None),
    ("domains 50", edit(RULES, setting("domains", ["d%d.example" % i for i in range(50)])), None),
    ("domains 51", edit(RULES, setting("domains", ["d%d.example" % i for i in range(51)])), None),
    ("domain www. stripped", edit(RULES, setting("domains", ["www.Example.com"])), None),
    ("domain WWW. kept", edit(RULES, setting("domains", ["WWW.example.com"])), None),
    ("domain upper case", edit(RULES, setting("domains", ["Sub.EXAMPLE.Co"])), None),
    ("domain www.www.", edit(RULES, setting("domains", ["www.www.x.example"])), None),
    ("domain www. only", edit(RULES, setting("domains", ["www."])), None),
    ("domain www.example", edit(RULES, setting("domains", ["www.example"])), None),
    ("domain with port", edit(RULES, setting("domains", ["example.com:8080"])), None),
    ("domain with path", edit(RULES, setting("domains", ["example.com/x"])), None),
    ("domain with blank", edit(RULES, setting("domains", ["exa mple.com"])), None),
    ("domain without dot", edit(RULES, setting("domains", ["localhost"])), None),
    ("domain one letter at the end", edit(RULES, setting("domains", ["example.c"])), None),
    ("domain digit at the end", edit(RULES, setting("domains", ["example.c0m"])), None),
    ("domain underscore", edit(RULES, setting("domains", ["ok.example", "WWW.Bad_One.example"])), None),
    ("rules with empty run", edit(RULES, setting("run", {})), None),
    ("rules with run", edit(RULES, setting("run", {"default": ["x"]})), None),
    ("rules without rules", edit(RULES, dropping("rules")), None),
    ("rules empty", edit(RULES, setting("rules", {})), None),
    ("resolve empty", edit(RULES, setting("rules", {"resolve": []})), None),
    ("rules an array", edit(RULES, setting("rules", [])), None),
    ("unknown rules key", edit(RULES, setting("rules", {"resolv": []})), None),
    ("process without run", edit(PROCESS, dropping("run")), None),
    ("process empty run", edit(PROCESS, setting("run", {})), None),
    ("process with empty rules", edit(PROCESS, setting("rules", {})), None),
    ("process with empty list", edit(PROCESS, lambda m: m["run"].__setitem__("default", [])), None),
    ("process run a string", edit(PROCESS, lambda m: m["run"].__setitem__("default", "bin/x")), None),
    ("process with rules and no run",
     edit(PROCESS, lambda m: (m.pop("run"), m.__setitem__("rules", {"resolve": [RESULT]}))), None),
    ("get and match", edit(RULES, steps([{"get": "u", "match": "x"}, RESULT])), None),
    ("only optional", edit(RULES, steps([{"optional": True}, RESULT])), None),
    ("empty extract", edit(RULES, steps([RESULT, {"extract": {}}])), None),
    ("empty strings beside an action", edit(RULES, steps([{"get": "", "set": {"a": ""}}, RESULT])), None),
    ("get and result", edit(RULES, steps([{"get": "u", "result": {"url": "u"}}])), None),
    ("three actions", edit(RULES, steps([{"wait": "1", "set": {"a": "b"}, "browser": "x"}, RESULT])), None),
    ("empty result", edit(RULES, steps([{"result": {}}])), None),
    ("result with empty url", edit(RULES, steps([{"result": {"url": ""}}])), None),
    ("each instead of url", edit(RULES, steps([{"result": {"each": "a(b)"}}])), None),
    ("bad each", edit(RULES, steps([{"result": {"each": "a(b", "url": "u"}}])), PATTERN),
    ("bad match", edit(RULES, steps([{"match": "*"}, RESULT])), PATTERN),
    ("look-behind", edit(RULES, steps([{"match": "(?<=a)b"}, RESULT])), PATTERN),
    ("bad fail", edit(RULES, steps([RESULT, {"fail": "x{2,1}"}])), PATTERN),
    ("bad browser", edit(RULES, steps([{"browser": "[b"}, RESULT])), PATTERN),
    ("unknown step key", edit(RULES, steps([{"get": "u"}, {"mach": "x"}, RESULT])), None),
    ("unknown result key", edit(RULES, steps([{"result": {"urls": "x"}}])), None),
    ("follow a string", edit(RULES, steps([{"get": "u", "follow": "no"}, RESULT])), None),
    ("json an array", edit(RULES, steps([{"post": "u", "json": []}, RESULT])), None),
    ("maxConns fraction", edit(RULES, steps([{"result": {"url": "u", "maxConns": 1.5}}])), None),
    ("maxConns beyond 64 bits", edit(RULES, steps([{"result": {"url": "u", "maxConns": 2 ** 63}}])), None),
    ("maxConns 2.0", edit(RULES, steps([{"result": {"url": "u", "maxConns": 2.0}}])), NON_INTEGER),
    ("if forms", edit(RULES, steps([{"if": c, "get": "u"} for c in ("var:", "!var:", "!var:x", "account",
                                                                     "!account", "")] + [RESULT])), None),
    ("if case", edit(RULES, steps([{"if": "Account", "get": "u"}, RESULT])), None),
    ("if double bang", edit(RULES, steps([{"if": "!!account", "get": "u"}, RESULT])), None),
    ("if double bang var", edit(RULES, steps([{"if": "!!var:x", "get": "u"}, RESULT])), None),
    ("if lone bang", edit(RULES, steps([{"if": "!", "get": "u"}, RESULT])), None),
    ("if with final newline", edit(RULES, steps([{"if": "account\n", "get": "u"}, RESULT])), None),
    ("no result", edit(RULES, steps([{"get": "u"}])), None),
    ("result need not be last", edit(RULES, steps([RESULT, {"get": "u"}])), None),
    ("login may hold a result and needs none", edit(RULES, steps([RESULT], login=[{"get": "u"}, RESULT])), None),
    ("bad login step", edit(RULES, steps([RESULT], login=[{"get": "u"}, {}])), None),
    ("keys in another case", edit(PROCESS, lambda m: m.__setitem__("Domains", m.pop("domains"))), STRICTER),
    ("null for absent", edit(PROCESS, setting("rules", None)), STRICTER),
]


def run_check(folder):
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE")}
    p = subprocess.run([KXPLUGIN, "check", folder], capture_output=True, text=True, env=env, timeout=60)
    return p.returncode, p.stderr.strip()


def write_plugin(folder, manifest):
    with open(os.path.join(folder, "plugin.json"), "w", encoding="utf-8") as f:
        f.write(manifest if isinstance(manifest, str) else json.dumps(manifest, ensure_ascii=False))
    run = manifest.get("run") if isinstance(manifest, dict) else None
    for command in (run or {}).values() if isinstance(run, dict) else ():
        if isinstance(command, list) and command and isinstance(command[0], str) and "/" in command[0]:
            path = os.path.join(folder, *command[0].split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "w").close()


def schema_errors(manifest):
    return [e.message for e in VALIDATOR.iter_errors(manifest)]


failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def main():
    with tempfile.TemporaryDirectory(prefix="kx-schema-") as tmp:
        for n, (what, manifest, differs) in enumerate(CASES):
            folder = os.path.join(tmp, str(n))
            os.makedirs(folder)
            write_plugin(folder, manifest)
            status, err = run_check(folder)
            if status not in (0, 1):
                fail("%s: check ended with status %d: %s" % (what, status, err))
                continue
            tool_ok, errors = status == 0, schema_errors(manifest)
            schema_ok = not errors
            if differs is None and tool_ok != schema_ok:
                fail("%s: check %s, the schema %s" % (what, "accepts" if tool_ok else "refuses (%s)" % err,
                                                      "accepts" if schema_ok else "refuses: %s" % errors[:2]))
            if differs is not None and tool_ok == schema_ok:
                fail("%s: marked as %r, but check and the schema agree (%s)" % (what, differs, err or "valid"))

        # Random strings from the characters that matter, at the lengths
        # around each limit, for the three fixed forms.
        rnd = random.Random(7)
        forms = [("id", "az09-_A.\n"), ("version", "09..a-\n"), ("domains", "az09.-_.\nwW")]
        for field, alphabet in forms:
            folder = os.path.join(tmp, "form-" + field)
            os.makedirs(folder)
            for k in range(300):
                length = k % 8 if k < 100 else rnd.randrange(110)
                run = rnd.choice(alphabet)
                value = "".join(run if rnd.randrange(3) == 0 else rnd.choice(alphabet) for _ in range(length))
                if k % 5 == 0 and length > 3:
                    value = value[:-3] + "." + value[-2:]
                if k % 7 == 0:
                    value = "www." + value
                manifest = edit(RULES, setting(field, [value] if field == "domains" else value))
                write_plugin(folder, manifest)
                tool_ok = run_check(folder)[0] == 0
                schema_ok = not schema_errors(manifest)
                if tool_ok != schema_ok:
                    fail("%s %r: check %s it, the schema %s it" % (field, value, "accepts" if tool_ok else "refuses",
                                                                  "accepts" if schema_ok else "refuses"))

    # What authors start from passes the schema and names it.
    samples = glob.glob(os.path.join(SOURCE, "sdk", "beispiele", "*", "plugin.json")) + \
        glob.glob(os.path.join(SOURCE, "samples", "*", "plugin.json"))
    if len(samples) < 4:
        fail("found only %d sample manifests" % len(samples))
    for path in samples:
        with open(path, encoding="utf-8") as f:
            manifest = json.load(f)
        rel = os.path.relpath(path, SOURCE)
        for e in schema_errors(manifest):
            fail("%s: %s" % (rel, e))
        target = os.path.normpath(os.path.join(os.path.dirname(path), manifest.get("$schema", "")))
        if target != os.path.join(SOURCE, "sdk", "plugin.schema.json"):
            fail("%s: \"$schema\" does not name sdk/plugin.schema.json" % rel)

    if failures:
        print("%d of the schema's verdicts are wrong" % len(failures))
        sys.exit(1)
    print("schema: %d cases, 900 random values and %d samples agree with check" % (len(CASES), len(samples)))


main()
