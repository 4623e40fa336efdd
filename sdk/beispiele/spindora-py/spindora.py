#!/usr/bin/env python3
"""spindora in Python: a complete, small Kestrix process plugin.

Copy it and change resolve() for your hoster. Python 3.11, standard library
only.

The host starts this program in the plugin folder and talks to it over
standard input and output, one JSON object per line:
  host -> plugin   {"id":1,"method":"hello","params":{...}}      answer it
                   {"id":2,"method":"resolve","params":{"url":...}}
                   {"method":"shutdown"}                         end at once
  plugin -> host   {"id":2,"result":{...}} or {"id":2,"error":{"code":...,"message":...}}
                   {"id":"g1","method":"http","params":{...}}    the host fetches a page
Standard output carries nothing but these lines: never print() to it. Write
diagnostics to standard error (print(..., file=sys.stderr)), which the host
logs, or send a "log" notification.
"""

import json
import os
import queue
import re
import sys
import threading

MAX_LINE = 32 << 20  # longer input lines end the program, as they end spindora

# ---------------------------------------------------------------- writing

_ESCAPES = {"<": "\\u003c", ">": "\\u003e", "&": "\\u0026", "\u2028": "\\u2028", "\u2029": "\\u2029"}
_ESCAPE_RE = re.compile("[<>&\u2028\u2029]")


def to_json(value):
    """The text of a value as the host writes JSON: compact, with <, > and &
    (and U+2028, U+2029) escaped. Outside strings these characters cannot
    occur, so replacing them everywhere is safe."""
    text = json.dumps(value, ensure_ascii=False, separators=(",", ":"), allow_nan=False)
    return _ESCAPE_RE.sub(lambda m: _ESCAPES[m.group()], text)


_out_mu = threading.Lock()  # held while one message is written, so lines never interleave
_OUT = sys.stdout.fileno()


def send(message):
    """Writes one message as one line, unbuffered. A failed write is ignored
    (the host may have gone; we then end through the end of our input)."""
    data = (to_json(message) + "\n").encode("utf-8")
    with _out_mu:
        try:
            while data:
                data = data[os.write(_OUT, data):]
        except OSError:
            pass


def quit_now():
    """Ends the program at once, with status 0. Handler threads may still be
    running; the writers' lock is kept so that none starts a line meanwhile."""
    _out_mu.acquire()
    os._exit(0)


# ---------------------------------------------------------------- reading


class Unreadable(Exception):
    """A member of the wrong JSON type."""


def member(obj, key, kind):
    """Member `key` of an object as a `kind` (str, int or bool); its empty
    value when it is missing, null, or `obj` is no object. Raises Unreadable
    for a value of another type: a size of 1.5 or true is no size."""
    if not isinstance(obj, dict):
        return kind()
    value = obj.get(key)
    if value is None:
        return kind()
    if type(value) is not kind:  # bool is an int in Python; not here
        raise Unreadable(key)
    return value


def _no_constant(name):
    raise ValueError("not JSON: " + name)  # Python's json takes NaN and Infinity


def _finite(text):
    value = float(text)
    if value in (float("inf"), float("-inf")):
        raise ValueError("number overflow: " + text)  # 1e400 is no number of JSON's
    return value


def loads(text):
    return json.loads(text, parse_constant=_no_constant, parse_float=_finite)


_SURROGATE_RE = re.compile(rb"\\u[dD][89a-fA-F]")


def parse_msg(line):
    """Decodes one input line into a message (a dict); None when it is none."""
    try:
        m = loads(line.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None
    if not isinstance(m, dict):
        return None
    # Python's json takes a lone surrogate escape (\ud800), which is no text
    # and could not be written back as UTF-8.
    if _SURROGATE_RE.search(line):
        try:
            to_json(m).encode("utf-8")
        except UnicodeEncodeError:
            return None
    if m.get("method") is not None and not isinstance(m["method"], str):
        return None
    if m.get("error") is not None and not isinstance(m["error"], dict):
        return None
    return m


def read_line(stream):
    """The next input line without its line feed and a carriage return before
    it; None at the end of the input, on a read error and for a line longer
    than MAX_LINE (line feed included)."""
    try:
        line = stream.readline(MAX_LINE)
    except OSError:
        return None
    if not line:
        return None
    if line.endswith(b"\n"):
        line = line[:-1]
    elif len(line) == MAX_LINE:
        return None  # too long: the program does not take it
    if line.endswith(b"\r"):
        line = line[:-1]
    return line


# ------------------------------------------------------- calling the host

_wait_mu = threading.Lock()  # guards _waiting and _next_id
_waiting = {}  # our calls waiting for the host's answer: id text -> one-slot queue
_next_id = 0


def deliver(answer):
    """Hands an answer of the host to the call that waits for it; an answer
    that matches no call is dropped. Ids match by their JSON text: "g1" (with
    its quotes) is not 1."""
    key = to_json(answer.get("id"))
    with _wait_mu:
        slot = _waiting.pop(key, None)
    if slot is not None:
        slot.put(answer)  # never blocks: room for one, and its entry is gone


def call(method, params):
    """Sends a request to the host and waits for its answer, without a time
    limit (the host answers every call and ends us on shutdown). Returns the
    answer and the error message ("" when the host answered with a result)."""
    global _next_id
    slot = queue.Queue(maxsize=1)
    with _wait_mu:
        _next_id += 1
        call_id = "g%d" % _next_id
        _waiting[to_json(call_id)] = slot
    send({"id": call_id, "method": method, "params": params})
    answer = slot.get()
    failure = ""
    if answer.get("error") is not None:
        try:
            failure = member(answer["error"], "message", str)
        except Unreadable:
            pass
    return answer, failure


# ---------------------------------------------------------- the requests


class Failure(Exception):
    """An error answer: code and message."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message


_ID_RE = re.compile(r"/f/([A-Za-z0-9]+)", re.ASCII)
_BAD_LINK_RE = re.compile(r"[\x00-\x1f\x7f]|^:|%(?![0-9A-Fa-f]{2})")
_QUERY_RE = re.compile(r"\?[^#]*")
_PARTS_RE = re.compile(r"^(?:([A-Za-z][A-Za-z0-9+.\-]*):)?(?://(?:[^/?#]*@)?([^/?#]*))?")
_PORT_RE = re.compile(r"^(\[[^\]]*\]|[^:\[\]]*)(:[0-9]*)?$", re.ASCII)


def split_link(link):
    """Scheme (lower case) and host (with its port) of a link; None for text
    that is no URL: control characters, a broken %-escape outside the query,
    nothing before a leading ":", a port that is not a number."""
    if _BAD_LINK_RE.search(_QUERY_RE.sub("", link)):
        return None
    parts = _PARTS_RE.match(link)  # always matches, perhaps emptily
    scheme, host = (parts.group(1) or "").lower(), parts.group(2) or ""
    if not _PORT_RE.match(host):
        return None
    return scheme, host


def resolve(params):
    """Turns a link of the example hoster into its download link, through the
    hoster's JSON API: GET <scheme>://<host>/api/v1/file/<id>."""
    try:
        link = member(params, "url", str)
        account = params.get("account") if isinstance(params, dict) else None
        api_key = member(account, "apiKey", str)
    except Unreadable:
        link, api_key = "", ""  # unreadable parameters are no link

    # The file id may stand anywhere in the link: path, query or fragment.
    found = _ID_RE.search(link)
    where = split_link(link) if found else None
    if where is None:
        raise Failure("not_found", "Kein Dateilink")
    scheme, host = where

    headers = {"Accept": "application/json"}
    if api_key:
        headers["Authorization"] = "Bearer " + api_key
    # No "session" (the host's default cookie session) and no "follow"
    # (redirects are followed).
    answer, failure = call("http", {"headers": headers, "method": "GET",
                                    "url": scheme + "://" + host + "/api/v1/file/" + found.group(1)})
    if answer.get("error") is not None:
        raise Failure("temporary", failure)

    try:
        status = member(answer.get("result"), "status", int)
        body = member(answer.get("result"), "body", str)
    except Unreadable:
        status, body = 0, ""
    if status == 404:
        raise Failure("not_found", "Datei existiert nicht mehr")
    if status == 401:
        raise Failure("auth", "API-Schlüssel ungültig")
    if status != 200:
        raise Failure("temporary", "Hoster antwortet mit %d" % status)

    # A body the host passed on in base64 (the hoster sent no text type) does
    # not parse as JSON here either: the hoster must serve its API as text.
    try:
        file = loads(body)
        if not isinstance(file, dict):
            raise Unreadable("no object")
        if member(file, "captcha", bool):
            raise Failure("need_browser", "Captcha nötig")
        link = {"name": member(file, "name", str), "size": member(file, "size", int),
                "url": member(file, "link", str)}
    except (ValueError, Unreadable):
        raise Failure("other", "Antwort des Hosters unlesbar") from None
    return {"links": [link]}  # the host checks the link itself


def handle(request):
    """Serves one request of the host and sends exactly one answer (also for a
    request without an id: the answer then has none either)."""
    method = request["method"]
    answer = {"id": request["id"]} if "id" in request else {}
    try:
        if method == "hello":
            answer["result"] = {"name": "Spindora (Demo)", "protocol": 1, "version": "1.0.0"}
        elif method == "resolve":
            answer["result"] = resolve(request.get("params"))
        else:
            raise Failure("other", "unbekannte Methode " + method)
    except Failure as f:
        answer["error"] = {"code": f.code, "message": f.message}
    send(answer)


def main():
    if sys.platform == "win32":
        # Lines end in "\n" alone, on every system; text mode would write "\r\n".
        import msvcrt
        for stream in (sys.stdin, sys.stdout, sys.stderr):
            msvcrt.setmode(stream.fileno(), os.O_BINARY)
    stdin = sys.stdin.buffer
    while (line := read_line(stdin)) is not None:
        m = parse_msg(line)
        if m is None:
            continue  # not a message: skipped without an answer
        method = m.get("method") or ""
        if method == "shutdown":
            break
        if method:
            # Every request on a thread of its own: a slow resolve holds up
            # nothing, and the answers to our own calls keep flowing.
            threading.Thread(target=handle, args=(m,), daemon=True).start()
        else:
            deliver(m)
    quit_now()  # shutdown, end of input or a read failure: requests in progress are abandoned


if __name__ == "__main__":
    main()
