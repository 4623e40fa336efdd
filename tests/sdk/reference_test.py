#!/usr/bin/python3
"""Keeps sdk/README.md honest: every ```json example in it goes through
`kxplugin check`.

- A whole manifest (it has "id" or "type") is checked as it stands.
- Part of a manifest (only top-level keys) is checked in a small manifest
  of its kind; one step, a list of steps or a "rules" object in a rules
  manifest whose resolve list starts with it (so "rules.resolve[i]" in an
  error counts the example's own steps), with a result step added when it
  has none.
- An example right after `<!-- check-fails: "<error>" -->` must fail with
  exactly `Fehler: <error>`, and the error must also stand in the page's
  text, for the reader. Every other example must pass, and (with
  python3-jsonschema) must pass sdk/plugin.schema.json too.
- Every line of a ```jsonl example (protocol lines) must be one JSON object.

Usage: reference_test.py <kxplugin> <source dir>.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import textwrap

KXPLUGIN, SOURCE = sys.argv[1], sys.argv[2]
README = os.path.join(SOURCE, "sdk", "README.md")

try:
    import jsonschema
    with open(os.path.join(SOURCE, "sdk", "plugin.schema.json"), encoding="utf-8") as f:
        VALIDATOR = jsonschema.Draft202012Validator(json.load(f))
except ImportError:
    print("note: python3-jsonschema is missing; the examples are not checked against the schema")
    VALIDATOR = None

MANIFEST_KEYS = {"$schema", "id", "name", "version", "author", "description", "homepage", "type", "domains",
                 "urlPattern", "accounts", "minApp", "rules", "run"}
STEP_KEYS = {"if", "get", "post", "form", "fields", "json", "headers", "follow", "match", "in", "optional",
             "error", "fail", "browser", "wait", "extract", "set", "result"}
BASE = {"id": "beispiel", "name": "Beispiel", "version": "1.0.0", "author": "Kestrix-Team",
        "domains": ["beispiel.example"]}
RESULT = {"result": {"url": "{url}"}}

FENCE_RE = re.compile(r"^( *)```(\w*)\n(.*?)^\1```", re.S | re.M)  # list items indent theirs
MARK_RE = re.compile(r'<!-- check-fails: (".*") -->\s*\Z')


def as_manifest(example):
    """The manifest an example stands for, or None when it is none of the
    kinds above."""
    if isinstance(example, dict) and ("id" in example or "type" in example):
        return example
    if isinstance(example, dict) and set(example) <= MANIFEST_KEYS - {"rules"}:
        kind = {"type": "process", "run": {"default": ["python3", "plugin.py"]}} if "run" in example \
            else {"type": "rules", "rules": {"resolve": [RESULT]}}
        return {**BASE, **kind, **example}
    if isinstance(example, dict) and example and set(example) <= {"login", "resolve"}:
        return {**BASE, "type": "rules", "rules": example}
    steps = example if isinstance(example, list) else [example]
    if steps and all(isinstance(s, dict) and s and set(s) <= STEP_KEYS for s in steps):
        if not any("result" in s for s in steps):
            steps = steps + [RESULT]
        return {**BASE, "type": "rules", "rules": {"resolve": steps}}
    return None


def check(folder, manifest, make_programs):
    with open(os.path.join(folder, "plugin.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False)
    if make_programs:
        for command in manifest.get("run", {}).values():
            if command and "/" in command[0]:
                path = os.path.join(folder, *command[0].split("/"))
                os.makedirs(os.path.dirname(path), exist_ok=True)
                open(path, "w").close()
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE")}
    p = subprocess.run([KXPLUGIN, "check", folder], capture_output=True, text=True, env=env, timeout=60)
    return p.returncode, p.stdout, p.stderr


def main():
    with open(README, encoding="utf-8") as f:
        text = f.read()
    prose = re.sub(r"<!--.*?-->", "", FENCE_RE.sub("", text), flags=re.S)
    prose = re.sub(r"\s+", " ", prose.replace("`", ""))
    failures = []
    counts = {"pass": 0, "fail": 0, "lines": 0}
    with tempfile.TemporaryDirectory(prefix="kx-reference-") as tmp:
        for n, m in enumerate(FENCE_RE.finditer(text)):
            lang, body = m.group(2), textwrap.dedent(m.group(3))
            line = text.count("\n", 0, m.start()) + 1
            where = "sdk/README.md:%d" % line
            if lang == "jsonl":
                for k, message in enumerate(body.splitlines()):
                    try:
                        if not isinstance(json.loads(message), dict):
                            raise ValueError("not an object")
                    except ValueError as e:
                        failures.append("%s: protocol line %d: %s" % (where, k + 1, e))
                    counts["lines"] += 1
                continue
            if lang != "json":
                continue
            mark = MARK_RE.search(text, 0, m.start())
            want = json.loads(mark.group(1)) if mark else None
            try:
                example = json.loads(body)
            except ValueError as e:
                failures.append("%s: not JSON: %s" % (where, e))
                continue
            manifest = as_manifest(example)
            if manifest is None:
                failures.append("%s: neither a manifest, nor part of one, nor steps" % where)
                continue
            folder = os.path.join(tmp, str(n))
            os.makedirs(folder)
            status, out, err = check(folder, manifest, make_programs=want is None)
            if want is None:
                counts["pass"] += 1
                if status != 0:
                    failures.append("%s: check fails: %s" % (where, err.strip()))
                elif VALIDATOR is not None:
                    for e in VALIDATOR.iter_errors(manifest):
                        failures.append("%s: the schema refuses it: %s" % (where, e.message))
            else:
                counts["fail"] += 1
                if status != 1 or err != "Fehler: " + want + "\n":
                    failures.append("%s: check gives %d %r, the page says %r" % (where, status, err, want))
                if re.sub(r"\s+", " ", want.replace("`", "")) not in prose:
                    failures.append("%s: the error %r is not in the page's text" % (where, want))
    if counts["pass"] < 10 or counts["fail"] < 5 or counts["lines"] < 5:
        failures.append("found only %(pass)d valid and %(fail)d broken examples and %(lines)d protocol lines" % counts)
    for f in failures:
        print("FAIL: " + f)
    if failures:
        sys.exit(1)
    print("reference: %(pass)d examples pass, %(fail)d fail as the page says, %(lines)d protocol lines read" % counts)


main()
