#!/usr/bin/env python3
"""The fetch client against hostile servers on loopback. Each case is a scripted server (the
bytes it answers each request with, and whether it then closes, holds the connection or sends
without end) and the client's command line; it checks the client's exit status, the message
on standard error, the JSON lines it printed, that its peak resident memory (getrusage's
ru_maxrss) stays under 32 MiB, and that a server that sends without end has to stop because
the client stopped reading. Every run has a deadline and every endless answer a byte cap.

Usage: fetch_client.py FETCH-CLIENT [--no-memory-bounds]  (the second for sanitizer builds)"""

import hashlib
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

from harness import check, main_exit, run_all
from peers import DEADLINE

CLIENT = sys.argv[1]
MEMORY_BOUNDS = "--no-memory-bounds" not in sys.argv
PEAK_KIB = 32 * 1024  # the bound on the client's peak resident memory
ENDLESS_CAP = 512 << 20  # an endless answer stops here, when the client failed to stop it


def read_head(conn):
    """Reads one request head from `conn`; False if the connection ended first."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            return False
        data += piece
    return True


class Closing(bytes):
    """An answer after which the server closes the connection."""


class ScriptedServer:
    """Answers the requests of each connection it accepts, in order, with `answers[i]`
    (bytes, Closing bytes, or a callable that sends as it pleases), connections taking the
    answers one after the other; after its last answer a connection closes, or with `hold`
    stays open until the client closes it. `sent` counts the bytes sent by endless answers."""

    def __init__(self, answers, hold=False):
        self.answers, self.hold = list(answers), hold
        self.sent = 0
        self.connections = 0
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        conn.settimeout(DEADLINE)
        try:
            with conn:
                while self.answers and read_head(conn):
                    answer = self.answers.pop(0)
                    if callable(answer):
                        answer(self, conn)
                    else:
                        conn.sendall(answer)
                    if isinstance(answer, Closing) or (not self.answers and not self.hold):
                        return
                if self.hold:
                    while conn.recv(65536):
                        pass
        except OSError:
            pass  # the client went away, as it may

    def close(self):
        self.listener.close()


def endless(first, more):
    """An answer that sends `first`, then `more` again and again until the client stops
    reading (or the byte cap)."""

    def send(server, conn):
        conn.sendall(first)
        while server.sent < ENDLESS_CAP:
            conn.sendall(more)
            server.sent += len(more)

    return send


def silence(server, conn):
    time.sleep(3)


def run_client(arguments, stdout=subprocess.PIPE):
    """(exit status, standard output, standard error, peak resident KiB) of one run. GNU time
    runs the client and reports its peak: a child of this process would count this process's
    own peak too, as a process keeps the peak of the memory it started in."""
    with tempfile.NamedTemporaryFile("r") as peak:
        try:
            result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name, CLIENT, *arguments],
                                    stdout=stdout, stderr=subprocess.PIPE, timeout=DEADLINE * 2)
        except subprocess.TimeoutExpired:
            check(False, f"{arguments}: the client ran for more than {DEADLINE * 2} s")
            return None, b"", "", 0
        lines = peak.read().split()
    return result.returncode, result.stdout or b"", result.stderr.decode(errors="replace"), int(lines[-1])


def response(status_line, headers=(), body=b""):
    return status_line + b"\r\n" + b"".join(h + b"\r\n" for h in headers) + b"\r\n" + body


def chunked(*chunks, trailer=b""):
    return b"".join(b"%x\r\n%s\r\n" % (len(c), c) for c in chunks) + b"0\r\n" + trailer + b"\r\n"


OK_CHUNKED = response(b"HTTP/1.1 200 OK", [b"Transfer-Encoding: chunked"])
BIG = os.urandom(1 << 20) * 48


def digest(body):
    return hashlib.sha256(body).hexdigest().upper()


# (name, answers, hold, client options, paths, exit status, message on standard error,
#  [(status, framing, body)] expected of the JSON lines)
CASES = [
    ("endless head", [endless(b"HTTP/1.1 200 OK\r\nX-Fill: ", b"a" * 4096)], False, [], ["/"], 1,
     "GET /: HeadTooLarge: head over 65536 bytes", []),
    ("100 header lines", [response(b"HTTP/1.1 200 OK", [b"X-A: b"] * 100)], True, [], ["/"], 1,
     "GET /: TooManyHeaderLines: more than 64 header lines", []),
    ("endless chunk", [endless(OK_CHUNKED + b"FFFFFFFFFFFF\r\n", b"a" * 65536)], False,
     ["--max-body", "1048576"], ["/"], 1, "GET /: BodyTooLarge: body over the limit of 1048576 bytes", []),
    # Refused at the size line: with the default limit of 1 GiB, reading on would take 512 MiB.
    ("one chunk over the body limit", [endless(OK_CHUNKED + b"40000001\r\n", b"a" * 65536)], False, [], ["/"], 1,
     "GET /: BodyTooLarge: body over the limit of 1073741824 bytes", []),
    ("endless small chunks", [endless(OK_CHUNKED, b"1\r\na\r\n" * 4096)], False,
     ["--max-body", "1048576"], ["/"], 1, "body over the limit of 1048576 bytes", []),
    ("endless chunk extension", [endless(OK_CHUNKED + b"1;", b"a" * 4096)], False, [], ["/"], 1,
     "chunk line over 4096 bytes", []),
    ("endless trailer", [endless(OK_CHUNKED + b"5\r\nhello\r\n0\r\n", b"X-T: a\r\n" * 512)], False, [], ["/"],
     1, "trailer section over 65536 bytes", []),
    ("endless trailer line, kept", [endless(OK_CHUNKED + b"5\r\nhello\r\n0\r\nX-T: ", b"a" * 4096)], False,
     ["--keep-trailer"], ["/"], 1, "TrailerTooLarge: trailer section over 65536 bytes", []),
    ("endless trailer lines, kept", [endless(OK_CHUNKED + b"5\r\nhello\r\n0\r\n", b"X-T: a\r\n" * 512)],
     False, ["--keep-trailer"], ["/"], 1, "TrailerTooLarge: trailer section over 65536 bytes or 64 lines", []),
    ("endless body until close", [endless(b"HTTP/1.1 200 OK\r\n\r\n", b"a" * 65536)], False,
     ["--max-body", "1048576"], ["/"], 1, "body over the limit of 1048576 bytes", []),
    ("endless interim responses", [endless(b"", b"HTTP/1.1 100 Continue\r\n\r\n" * 256)], False, [], ["/"], 1,
     "HeadTooLarge: head over 65536 bytes", []),
    ("Content-Length 10^12", [response(b"HTTP/1.1 200 OK", [b"Content-Length: 1000000000000"], b"a" * 1000)],
     True, [], ["/"], 1, "Content-Length 1000000000000 is over the body limit of 1073741824 bytes", []),
    ("Content-Length: -1", [response(b"HTTP/1.1 200 OK", [b"Content-Length: -1"], b"a")], True, [], ["/"], 1,
     "GET /: InvalidFraming: BadContentLength", []),
    ("Content-Length: 5, 6", [response(b"HTTP/1.1 200 OK", [b"Content-Length: 5, 6"], b"hello!")], True, [],
     ["/"], 1, "InvalidFraming: ConflictingContentLength", []),
    ("Content-Length with Transfer-Encoding",
     [response(b"HTTP/1.1 200 OK", [b"Content-Length: 5", b"Transfer-Encoding: chunked"], chunked(b"hello"))],
     True, [], ["/"], 1, "InvalidFraming: ContentLengthWithTransferEncoding", []),
    ("Transfer-Encoding: chunked, chunked",
     [response(b"HTTP/1.1 200 OK", [b"Transfer-Encoding: chunked, chunked"], chunked(b"hello"))], True, [],
     ["/"], 1, "InvalidFraming: BadTransferEncoding", []),
    ("Transfer-Encoding on HTTP/1.0",
     [response(b"HTTP/1.0 200 OK", [b"Transfer-Encoding: chunked"], chunked(b"hello"))], True, [], ["/"], 1,
     "InvalidFraming: TransferEncodingInHttp10", []),
    ("folded Transfer-Encoding",
     [response(b"HTTP/1.1 200 OK", [b"Transfer-Encoding: gzip,", b" chunked"], chunked(b"hello"))], True, [],
     ["/"], 1, "InvalidFraming: FoldedHeader", []),
    ("malformed head", [b"HTTP/1.1 2OO OK\r\n\r\n"], True, [], ["/"], 1, "MalformedHead", []),
    ("malformed chunked body", [OK_CHUNKED + b"5\r\nhelloXX"], True, [], ["/"], 1,
     "malformed chunked body after 5 data bytes", []),
    ("cut short by Content-Length", [response(b"HTTP/1.1 200 OK", [b"Content-Length: 10"], b"hello")], False,
     [], ["/"], 1, "connection closed after 5 of 10 body bytes", []),
    ("cut short in a chunk", [OK_CHUNKED + b"a\r\nhello"], False, [], ["/"], 1,
     "connection closed inside the chunked body, after 5 data bytes", []),
    ("cut short in the head", [b"HTTP/1.1 200 OK\r\nX-A: b"], False, [], ["/"], 1,
     "CutShort: connection closed inside the head", []),
    ("closed without a response", [b""], False, [], ["/"], 1,
     "the server closed the connection without a response", []),
    ("silence", [silence], True, ["--timeout", "0.5"], ["/"], 1, "no bytes from the server for 500 ms", []),
    ("101 not asked for", [b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n"], True, [], ["/"], 1,
     "status 101 switches protocols, which this client did not ask for", []),
    # Wrong answers with exit 0 before: each must now read the right response and body.
    ("100 Continue, then the response",
     [b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n" +
      response(b"HTTP/1.1 200 OK", [b"Content-Length: 2"], b"ok")], True, ["--verbose"], ["/"], 0,
     "interim response 100 Continue", [(200, "Length", b"ok")]),
    ("body until close, then a new connection",
     [Closing(response(b"HTTP/1.1 200 OK", [], b"until the close")),
      Closing(response(b"HTTP/1.1 200 OK", [], b"second"))], False, [], ["/1", "/2"], 0, "", [(200, "UntilClose", b"until the close"), (200, "UntilClose", b"second")]),
    ("204 with Content-Length: 5",
     [response(b"HTTP/1.1 204 No Content", [b"Content-Length: 5"]),
      response(b"HTTP/1.1 200 OK", [b"Content-Length: 3"], b"abc")], True, [], ["/1", "/2"], 0, "",
     [(204, "None", b""), (200, "Length", b"abc")]),
    ("304 with a bad Content-Length",
     [response(b"HTTP/1.1 304 Not Modified", [b"Content-Length: abc"]),
      response(b"HTTP/1.1 200 OK", [b"Content-Length: 3"], b"abc")], True, [], ["/1", "/2"], 0, "",
     [(304, "None", b""), (200, "Length", b"abc")]),
    ("HEAD with Content-Length: 10",
     [response(b"HTTP/1.1 200 OK", [b"Content-Length: 10"]), response(b"HTTP/1.1 200 OK", [b"Content-Length: 4"])],
     True, ["--method", "HEAD"], ["/1", "/2"], 0, "", [(200, "None", b""), (200, "None", b"")]),
    ("Connection: close, then a new connection",
     [response(b"HTTP/1.1 200 OK", [b"Content-Length: 3", b"Connection: close"], b"one"),
      response(b"HTTP/1.1 200 OK", [b"Content-Length: 3"], b"two")], True, [], ["/1", "/2"], 0, "",
     [(200, "Length", b"one"), (200, "Length", b"two")]),
    ("48 MiB by Content-Length, streamed",
     [response(b"HTTP/1.1 200 OK", [b"Content-Length: %d" % len(BIG)], BIG)], True, [], ["/"], 0, "",
     [(200, "Length", BIG)]),
    ("48 MiB chunked, streamed",
     [OK_CHUNKED + chunked(*(BIG[i:i + 65536] for i in range(0, len(BIG), 65536)))], True, [], ["/"], 0, "",
     [(200, "Chunked", BIG)]),
]


def run_case(name, answers, hold, options, paths, status, message, expected):
    server = ScriptedServer(answers, hold)
    with tempfile.TemporaryDirectory() as workdir:
        output = os.path.join(workdir, "bodies")
        try:
            code, out, err, peak = run_client(["--output", output, *options, str(server.port), *paths])
        finally:
            server.close()
        with open(output, "rb") as f:
            bodies = f.read()
    check(code == status, f"{name}: exit status {code}, not {status} ({err.strip()})")
    check(message in err, f"{name}: standard error {err!r} does not say {message!r}")
    check(status != 0 or err == "" or "--verbose" in options, f"{name}: standard error {err!r} on success")
    print(f"{name}: client peak resident memory {peak} KiB", flush=True)
    if MEMORY_BOUNDS:
        check(peak < PEAK_KIB, f"{name}: client peak resident memory {peak} KiB >= {PEAK_KIB} KiB")
    check(server.sent < 64 << 20, f"{name}: the client read {server.sent} bytes of an endless answer")
    lines = [json.loads(line) for line in out.decode().splitlines()]
    check(len(lines) == len(expected), f"{name}: {len(lines)} responses printed, not {len(expected)}")
    for line, (want_status, framing, body) in zip(lines, expected):
        got = (line["status"], line["framing"], line["bodyLength"], line["bodySha256"])
        want = (want_status, framing, len(body), digest(body))
        check(got == want, f"{name}: printed {got}, not {want}")
    if status == 0:
        check(bodies == b"".join(body for _, _, body in expected), f"{name}: the output holds other bytes")


def output_failures():
    """Bodies and lines that cannot be written: exit 1 naming the output and the error."""
    answer = response(b"HTTP/1.1 200 OK", [b"Content-Length: 5"], b"hello")
    for label, options, stdout, message in [
            ("--output /dev/full", ["--output", "/dev/full"], subprocess.PIPE, "writing /dev/full: No space left on device"),
            ("standard output /dev/full", [], open("/dev/full", "wb"), "writing standard output: No space left on device"),
            ("--output in a missing folder", ["--output", "/nonexistent/folder/out"], subprocess.PIPE,
             "cannot open /nonexistent/folder/out: No such file or directory")]:
        server = ScriptedServer([answer], hold=True)
        try:
            code, _, err, _ = run_client([*options, str(server.port), "/"], stdout=stdout)
        finally:
            server.close()
        check(code == 1 and message in err, f"{label}: exit status {code}, {err!r}")


def usage_errors():
    for arguments, message in [([], "a port and at least one path are needed"),
                               (["--max-body", "-1", "1", "/"], "--max-body: '-1' is not a whole number"),
                               (["--timeout", "0", "1", "/"], "--timeout: '0' is not a number of seconds"),
                               (["--method", "POST", "1", "/"], "--method: 'POST' is neither GET nor HEAD"),
                               (["--bogus", "1", "/"], "unknown option '--bogus'"),
                               (["99999", "/"], "PORT: '99999' is not a whole number from 0 to 65535")]:
        code, _, err, _ = run_client(arguments)
        check(code == 2 and message in err, f"usage {arguments}: exit status {code}, {err!r}")


def main():
    tests = [(case[0], lambda case=case: run_case(*case)) for case in CASES]
    tests += [("output failures", output_failures), ("usage errors", usage_errors)]
    run_all(tests)
    main_exit()


if __name__ == "__main__":
    main()
