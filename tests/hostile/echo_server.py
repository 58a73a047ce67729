#!/usr/bin/env python3
"""The echo server against hostile clients on loopback. Each case starts a server of its own
(short timeouts, so that the suite is quick), attacks it, and checks the answer the attack
gets (status and the fault named in it), that the connection then closes, that a normal
client is served while the attack goes on and after it, that the server's peak resident
memory (VmHWM) stays under 64 MiB with one attacker, and that the server survives. Every wait
has a deadline and every flood a byte cap, so a server that fails a case fails it quickly.

Usage: echo_server.py ECHO-SERVER [--no-memory-bounds]  (the second for sanitizer builds,
whose shadow memory makes resident sizes meaningless)"""

import datetime
import email.utils
import hashlib
import os
import re
import resource
import socket
import subprocess
import sys
import threading
import time

from harness import check, main_exit, run_all
from peers import (DEADLINE, Flood, closed_by_peer, connect, cpu_seconds, ends, fetch_normally,
                   open_descriptors, raise_descriptor_limit, read_response, status_kib)

SERVER = sys.argv[1]
MEMORY_BOUNDS = "--no-memory-bounds" not in sys.argv
PEAK_KIB = 64 * 1024  # the bound on the server's VmHWM with one attacker
QUICK = ["--header-timeout", "1", "--body-timeout", "1", "--keep-alive-timeout", "1",
         "--send-timeout", "1", "--max-body", "1048576", "--idle-seconds", "60"]


class Server:
    """An echo server of its own for one case, with `options` after the quick timeouts and,
    with `descriptors`, that limit on its open files."""

    def __init__(self, options=(), descriptors=None):
        def limit():
            if descriptors:
                resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))

        self.process = subprocess.Popen([SERVER, *QUICK, *options], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, preexec_fn=limit)
        self.port = int(self.process.stdout.readline().split()[1])
        self.pid = self.process.pid

    def stop(self, label):
        alive = self.process.poll() is None
        check(alive, f"{label}: the server died with status {self.process.returncode}")
        if alive:
            peak = status_kib(self.pid, "VmHWM")
            print(f"{label}: server peak resident memory {peak} KiB", flush=True)
        if MEMORY_BOUNDS and alive:
            check(peak < PEAK_KIB, f"{label}: server peak resident memory {peak} KiB >= {PEAK_KIB} KiB")
        self.process.terminate()
        _, stderr = self.process.communicate(timeout=DEADLINE)
        check(b"Sanitizer" not in stderr and b"runtime error" not in stderr,
              f"{label}: the server reported {stderr.decode(errors='replace')}")
        return stderr


def case(name, attack, options=(), descriptors=None, logs=None):
    """A (name, test) entry: `attack(server, label)` runs against a fresh server, which must
    then still serve a normal client, must have stayed within its memory bound and, with
    `logs`, must have said that on standard error."""

    def test():
        server = Server(options, descriptors)
        try:
            attack(server, name)
            fetch_normally(server.port, f"{name}, after")
        finally:
            stderr = server.stop(name).decode(errors="replace")
        check(logs is None or logs in stderr, f"{name}: the server did not say {logs!r} but {stderr!r}")

    return name, test


IMF_FIXDATE = re.compile(r"(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                         r"\d{4} \d\d:\d\d:\d\d GMT")


def check_date(response, label):
    """An origin server with a clock sends Date, as an IMF-fixdate of about now."""
    date = response.headers.get("date", "")
    fresh = IMF_FIXDATE.fullmatch(date) and abs(
        (email.utils.parsedate_to_datetime(date) - datetime.datetime.now(datetime.timezone.utc)).total_seconds()) < 5
    check(fresh, f"{label}: Date {date!r} is not an IMF-fixdate of now")


def expect_answer(sock, label, status, detail, method="GET"):
    """The attacked connection gets `status` naming `detail`, then closes."""
    reader = sock.makefile("rb")
    response = read_response(reader, method)
    if response is None:
        check(False, f"{label}: no answer")
        return
    check(response.status == status, f"{label}: status {response.status}, not {status}")
    check_date(response, label)
    if detail is not None:
        check(detail in response.body.decode("utf-8", "surrogateescape"), f"{label}: {response.body!r} does not name {detail!r}")
    check(response.headers.get("connection") == "close", f"{label}: the answer does not say it closes")
    check(ends(sock, reader), f"{label}: the server sent more, or did not close the connection")


# Requests whose framing is refused: 400 naming FramingOf's fault, or the reason, and closed.
def head(lines, version=b"1.1", method=b"POST"):
    return method + b" /a HTTP/" + version + b"\r\nHost: h\r\n" + b"".join(line + b"\r\n" for line in lines) + b"\r\n"


REFUSED = [
    # Request smuggling in four lines: the body of the first is the start of a second request.
    ("smuggling: Content-Length 5 then 0",
     head([b"Content-Length: 5", b"Content-Length: 0"]) + b"helloGET /b HTTP/1.1\r\nHost: h\r\n\r\n",
     400, "ConflictingContentLength"),
    ("Content-Length: 5, 10", head([b"Content-Length: 5, 10"]) + b"hello", 400, "ConflictingContentLength"),
    ("Content-Length: abc", head([b"Content-Length: abc"]), 400, "BadContentLength"),
    ("Content-Length: 0x10", head([b"Content-Length: 0x10"]), 400, "BadContentLength"),
    ("Content-Length: +5", head([b"Content-Length: +5"]) + b"hello", 400, "BadContentLength"),
    ("Content-Length empty", head([b"Content-Length:"]), 400, "BadContentLength"),
    ("Content-Length: -1", head([b"Content-Length: -1"]), 400, "BadContentLength"),
    ("Content-Length 2^63", head([b"Content-Length: 9223372036854775808"]), 400, "BadContentLength"),
    ("Content-Length 2^64", head([b"Content-Length: 18446744073709551616"]), 400, "BadContentLength"),
    ("Content-Length with Transfer-Encoding",
     head([b"Content-Length: 5", b"Transfer-Encoding: chunked"]) + b"0\r\n\r\n", 400,
     "ContentLengthWithTransferEncoding"),
    ("Transfer-Encoding: xchunked", head([b"Transfer-Encoding: xchunked"]), 400, "BadTransferEncoding"),
    ("Transfer-Encoding: chunked, gzip", head([b"Transfer-Encoding: chunked, gzip"]), 400, "BadTransferEncoding"),
    ("Transfer-Encoding: gzip", head([b"Transfer-Encoding: gzip"]), 400, "BadTransferEncoding"),
    ("Transfer-Encoding: chunked, chunked", head([b"Transfer-Encoding: chunked, chunked"]), 400,
     "BadTransferEncoding"),
    ("Transfer-Encoding on HTTP/1.0", head([b"Transfer-Encoding: chunked"], b"1.0") + b"0\r\n\r\n", 400,
     "TransferEncodingInHttp10"),
    ("folded Content-Length", head([b"Content-Length: 5", b" 5"]) + b"hello", 400, "FoldedHeader"),
    # A hop that trims the blank reads one request with a body; one that unfolds reads two.
    ("smuggling: a folded line that reads like a Content-Length",
     b"POST / HTTP/1.1\r\nHost: a\r\n Content-Length: 34\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: a\r\n\r\n",
     400, "FoldedHeader"),
    ("folded line of another header", head([b"X-Note: a", b"\tb"]), 400, "FoldedHeader"),
    ("Transfer-Encoding: chunked;q=1", head([b"Transfer-Encoding: chunked;q=1"]) + b"0\r\n\r\n", 400,
     "BadTransferEncoding"),
    ("CONNECT in origin-form", b"CONNECT / HTTP/1.1\r\nHost: h\r\n\r\n", 400, "malformed head"),
    ("CONNECT to port 0", b"CONNECT example.org:0 HTTP/1.1\r\nHost: h\r\n\r\n", 400, "malformed head"),
    ("malformed head", b"GET / HTTP/1.1\r\nno colon here\r\n\r\n", 400, "malformed head"),
    ("100 header lines", b"GET / HTTP/1.1\r\n" + b"X-A: b\r\n" * 100 + b"\r\n", 431, "more than 64 header lines"),
    ("malformed chunk size", head([b"Transfer-Encoding: chunked"]) + b"zz\r\n", 400, "malformed chunked body"),
    ("chunk data without its CRLF", head([b"Transfer-Encoding: chunked"]) + b"3\r\nabcX", 400,
     "malformed chunked body"),
    ("Content-Length 10^12", head([b"Content-Length: 1000000000000"]) + b"x" * 1000, 413,
     "Content-Length 1000000000000 is over the body limit of 1048576 bytes"),
    ("CONNECT", b"CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n\r\n", 501,
     "does not tunnel"),
    # RFC 9112 3.2: a server answers 400 to an HTTP/1.1 request without exactly one valid Host.
    ("no Host", b"GET / HTTP/1.1\r\n\r\n", 400, "BadHost"),
    ("two Host lines", b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, "BadHost"),
    ("Host with a path", b"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", 400, "BadHost"),
    # Refused at the size line, before any data (the body timeout would give 408).
    ("one chunk over the body limit", head([b"Transfer-Encoding: chunked"]) + b"100001\r\n", 413,
     "BodyTooLarge"),
    ("lone LF in the head", b"GET / HTTP/1.1\r\nHost: h\nX-A: b\r\n\r\n", 400, "MalformedHead"),
    ("Content-Length in the trailers",
     head([b"Transfer-Encoding: chunked"]) + b"1\r\na\r\n0\r\nContent-Length: 5\r\n\r\n", 400, "MalformedTrailer"),
]


def refused(request, status, detail):
    def attack(server, label):
        with connect(server.port) as sock:
            sock.sendall(request)
            fetch_normally(server.port, f"{label}, during")
            expect_answer(sock, label, status, detail)

    return attack


# Floods that never end by themselves: the server must answer, stop reading and close.
def flood(first, more, status, detail, bound=32 << 20):
    def attack(server, label):
        with connect(server.port) as sock:
            sender = Flood(sock, first, lambda: more)
            fetch_normally(server.port, f"{label}, during")
            expect_answer(sock, label, status, detail)
            check(sender.wait(), f"{label}: the server kept taking bytes")
            check(sender.sent < bound, f"{label}: the server took {sender.sent} bytes")

    return attack


CHUNKED_HEAD = head([b"Transfer-Encoding: chunked"])
FLOODS = [
    ("endless head", b"GET / HTTP/1.1\r\nX-Fill: ", b"a" * 4096, 431, "head over 16384 bytes"),
    # Whether the parser sees 65 lines or 16 KiB first depends on how the bytes arrive.
    ("endless header lines", b"GET / HTTP/1.1\r\n", b"X-A: b\r\n" * 512, 431, None),
    ("endless chunk", CHUNKED_HEAD + b"FFFFFFFFFFFF\r\n", b"a" * 65536, 413, "body over the limit of 1048576 bytes"),
    ("endless chunk extension", CHUNKED_HEAD + b"1;", b"a" * 4096, 400, "chunk line over 4096 bytes"),
    ("endless trailer", CHUNKED_HEAD + b"5\r\nhello\r\n0\r\n", b"X-T: a\r\n" * 512, 431,
     "trailer section over 16384 bytes"),
    ("endless small chunks", CHUNKED_HEAD, b"1\r\na\r\n" * 4096, 413, "body over the limit of 1048576 bytes"),
]


def slow_body(server, label):
    with connect(server.port) as sock:
        sock.sendall(head([b"Content-Length: 10"]) + b"hello")
        fetch_normally(server.port, f"{label}, during")
        expect_answer(sock, label, 408, "no body bytes for 1 s")


def pipelining_never_reads(server, label):
    """Pipelined requests sent as fast as the server takes them, no answer read: the server
    stops reading once its queue is full, stays small, and drops the client at the send
    timeout."""
    request = b"GET /pipelined HTTP/1.1\r\nHost: h\r\nX-Pad: " + b"p" * 40 + b"\r\n\r\n"
    with connect(server.port) as sock:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        sender = Flood(sock, request * 1000, lambda: request * 1000, cap=64 << 20, stall=0.5)
        fetch_normally(server.port, f"{label}, during")
        check(sender.wait(), f"{label}: the server read everything")
        check(sender.sent < 32 << 20, f"{label}: the server took {sender.sent} bytes without their answers read")
        check(closed_by_peer(sock), f"{label}: the server kept a client that never reads")


def slow_reader(server, label):
    """A client that sends pipelined requests and reads its answers slowly, 2 KB every 100 ms:
    the server's own queue waits for room far longer than the send timeout (2 s here), but the
    kernel's send queue drains, so the client is kept for as long as it reads. (A small
    receive buffer makes the client's window open every 8 KB.)"""
    request = b"GET /slow-reader HTTP/1.1\r\nHost: h\r\nX-Pad: " + b"p" * 1000 + b"\r\n\r\n"
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
    sock.connect(("127.0.0.1", server.port))
    sender = Flood(sock, request * 100, lambda: request * 100, cap=16 << 20, stall=DEADLINE)
    start, received, read_for = time.monotonic(), 0, 5.0
    try:
        while time.monotonic() - start < read_for:
            data = sock.recv(2048)
            if not data:
                break
            received += len(data)
            time.sleep(0.1)
    except OSError:
        pass
    elapsed = time.monotonic() - start
    check(elapsed >= read_for, f"{label}: the server dropped the client after {elapsed:.1f} s and {received} bytes")
    sender.stopped.set()
    sock.close()


def reset_mid_answer(server, label):
    """A client that sends pipelined requests and resets the connection at once: every write
    to it fails."""
    for _ in range(20):
        sock = connect(server.port)
        sock.sendall(b"GET / HTTP/1.1\r\nHost: h\r\n\r\n" * 300)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        sock.close()
    fetch_normally(server.port, f"{label}, during")


def slowloris(server, label, count=500):
    """`count` connections each trickle a head, one line at a time, and never end it: each
    gets 408 at the header timeout, while a normal client is served all along."""
    raise_descriptor_limit(count + 100)
    socks = [connect(server.port) for _ in range(count)]
    for sock in socks:
        sock.sendall(b"GET /slow HTTP/1.1\r\nHost: h\r\n")
    fetch_normally(server.port, f"{label}, during")
    for _ in range(2):
        time.sleep(0.3)
        for sock in socks:
            try:
                sock.sendall(b"X-Slow: 1\r\n")
            except OSError:
                pass
    fetch_normally(server.port, f"{label}, still during")
    timed_out = 0
    for sock in socks:
        sock.settimeout(DEADLINE)
        reader = sock.makefile("rb")
        response = read_response(reader)
        timed_out += response is not None and response.status == 408 and ends(sock, reader, within=2)
        sock.close()
    check(timed_out == count, f"{label}: {count - timed_out} of {count} slow heads were not timed out with 408")


def out_of_descriptors(server, label):
    """More connections than the server has descriptors for, each busy with a head: it leaves
    them in the backlog without spinning on the listener, and serves the connections that
    waited, a normal client among them, once the busy ones time out."""
    socks = []
    for _ in range(100):
        socks.append(connect(server.port))
        socks[-1].sendall(b"GET /busy HTTP/1.1\r\n")
    normal = threading.Thread(target=fetch_normally, args=(server.port, f"{label}, during"))
    normal.start()
    time.sleep(0.2)
    before = cpu_seconds(server.pid)
    time.sleep(1.5)
    used = cpu_seconds(server.pid) - before
    check(used < 0.5, f"{label}: the server used {used:.2f} s of CPU in 1.5 s out of descriptors")
    normal.join(DEADLINE + 1)
    for sock in socks:
        sock.close()


def idle_out_of_descriptors(server, label):
    """300 connections that send nothing, under a limit of 32 descriptors and first-byte and
    header timeouts of 10 s: each new connection closes the one idle longest, so a normal
    client behind them all is served at once, and the server does not spin."""
    raise_descriptor_limit(400)
    socks = [connect(server.port) for _ in range(300)]
    before = cpu_seconds(server.pid)
    start = time.monotonic()
    fetch_normally(server.port, f"{label}, during")
    took = time.monotonic() - start
    check(took < 2, f"{label}: a normal client waited {took:.1f} s behind idle connections")
    time.sleep(1)
    used = cpu_seconds(server.pid) - before
    check(used < 0.5, f"{label}: the server used {used:.2f} s of CPU")
    for sock in socks:
        sock.close()


def first_byte_timeout(server, label):
    """A connection that sends nothing is closed, without an answer, at the first-byte timeout
    (0.5 s here); one that has begun a head is held to the header timeout (5 s here)."""
    silent, started = connect(server.port), connect(server.port)
    started.sendall(b"GET /started HTTP/1.1\r\n")
    start = time.monotonic()
    check(ends(silent, within=2), f"{label}: a silent connection was not closed, or got an answer")
    took = time.monotonic() - start
    check(0.3 < took < 1.5, f"{label}: a silent connection was closed after {took:.1f} s")
    check(not closed_by_peer(started, within=1), f"{label}: a connection inside a head was closed early")
    silent.close()
    started.close()


def connection_cap(server, label):
    """At --max-connections a new connection closes the one idle longest; when none is idle
    (each is inside a head) the new one waits in the backlog until a slot frees (here at the
    header timeout)."""
    idle = [connect(server.port) for _ in range(4)]
    time.sleep(0.2)
    descriptors = open_descriptors(server.pid)
    start = time.monotonic()
    fetch_normally(server.port, f"{label}, idle ones")
    check(time.monotonic() - start < 0.5, f"{label}: a fifth connection waited behind idle ones")
    check(descriptors <= 4 + 5, f"{label}: the server holds {descriptors} descriptors")
    check(ends(idle[0], within=0.5), f"{label}: the connection idle longest was not closed")
    for sock in idle:
        sock.close()
    busy = [connect(server.port) for _ in range(4)]
    for sock in busy:
        sock.sendall(b"GET /busy HTTP/1.1\r\n")
    time.sleep(0.2)
    start = time.monotonic()
    fetch_normally(server.port, f"{label}, busy ones")
    check(time.monotonic() - start > 0.5, f"{label}: a connection inside a head was closed for a new one")
    for sock in busy:
        sock.close()


def large_then_idle(server, label):
    """A 60 MiB body, by Content-Length and then chunked, on one connection left idle after:
    the server holds no body and keeps no large buffer, and closes at the keep-alive timeout."""
    start_kib = status_kib(server.pid, "VmRSS")
    body = os.urandom(1 << 20) * 60
    digest = hashlib.sha256(body).hexdigest().upper()
    with connect(server.port) as sock:
        reader = sock.makefile("rb")
        sock.sendall(b"POST /large HTTP/1.1\r\nHost: h\r\nContent-Length: %d\r\n\r\n" % len(body))
        sock.sendall(body)
        fetch_normally(server.port, f"{label}, during")
        sock.sendall(b"POST /large HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n")
        for at in range(0, len(body), 1 << 20):
            sock.sendall(b"100000\r\n" + body[at:at + (1 << 20)] + b"\r\n")
        sock.sendall(b"0\r\n\r\n")
        for kind in ("Content-Length", "chunked"):
            response = read_response(reader)
            echo = response.json() if response else {}
            check(echo.get("bodyLength") == len(body) and echo.get("bodySha256") == digest,
                  f"{label}: the {kind} body was not read whole: {echo}")
        idle_kib = status_kib(server.pid, "VmRSS")
        if MEMORY_BOUNDS:
            check(idle_kib - start_kib < 4096,
                  f"{label}: idle after 60 MiB bodies the server holds {idle_kib - start_kib} KiB more than at start")
        check(ends(sock, reader, within=3), f"{label}: the idle connection was not closed at the keep-alive timeout")


def careful_answers(server, label):
    """Answers a careful server owes: persistence as FramingOf says, HTTP/1.0 with a length,
    HEAD without a body, 100 Continue only when a body may follow, no switch on Upgrade."""
    def first(request, method="GET"):
        sock = connect(server.port)
        sock.sendall(request)
        reader = sock.makefile("rb")
        return sock, reader, read_response(reader, method)

    sock, reader, response = first(b"GET /c HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\nGET /d HTTP/1.1\r\nHost: h\r\n\r\n")
    check(response.status == 200 and response.headers.get("connection") == "close", f"{label}: close: {response.headers}")
    check_date(response, label)
    check(ends(sock, reader), f"{label}: Connection: close kept the connection open, or answered on")
    sock.close()

    sock, reader, response = first(b"GET /old HTTP/1.0\r\n\r\n")
    check(response.headers.get("content-length") == str(len(response.body)) and
          "transfer-encoding" not in response.headers, f"{label}: HTTP/1.0 answered with {response.headers}")
    check(ends(sock, reader), f"{label}: HTTP/1.0 without keep-alive kept the connection open")
    sock.close()

    sock, reader, response = first(b"GET /old HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
    check(response.headers.get("connection") == "keep-alive", f"{label}: HTTP/1.0 keep-alive: {response.headers}")
    sock.sendall(b"GET /again HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
    response = read_response(reader)
    check(response is not None and response.json()["path"] == "/again", f"{label}: HTTP/1.0 keep-alive not kept")
    sock.close()

    sock, reader, response = first(b"HEAD /h HTTP/1.1\r\nHost: h\r\n\r\nGET /after-head HTTP/1.1\r\nHost: h\r\n\r\n", "HEAD")
    check(response.status == 200 and response.body == b"", f"{label}: HEAD answered with a body")
    response = read_response(reader)
    check(response is not None and response.json()["path"] == "/after-head", f"{label}: the request after HEAD")
    sock.close()

    # A method it does not implement is read whole and answered 501, and the connection goes on.
    sock, reader, response = first(b"DELETE /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"
                                   b"GET /after-delete HTTP/1.1\r\nHost: h\r\n\r\n")
    check(response.status == 501 and b"DELETE" in response.body, f"{label}: DELETE got {response.status} {response.body!r}")
    response = read_response(reader)
    check(response is not None and response.json()["path"] == "/after-delete", f"{label}: the request after DELETE")
    sock.close()

    # Bytes that are not UTF-8 come back as lone surrogates, valid UTF-8 as it is.
    value = b"caf\xc3\xa9 \xff\xfe\x80"
    sock, reader, response = first(b"GET /caf\xc3\xa9\xff HTTP/1.1\r\nHost: h\r\nX-Bytes: " + value + b"\r\n\r\n")
    echo = response.json()
    headers = [(n.encode("utf-8", "surrogateescape"), v.encode("utf-8", "surrogateescape")) for n, v in echo["headers"]]
    check(echo["path"].encode("utf-8", "surrogateescape") == b"/caf\xc3\xa9\xff" and (b"x-bytes", value) in headers,
          f"{label}: the bytes came back as {echo}")
    check("caf\u00e9".encode() in response.body and b"\\udcff\\udcfe\\udc80" in response.body,
          f"{label}: the bytes were written as {response.body!r}")
    sock.close()

    # http.client skips interim answers, so this one is read as it comes.
    sock = connect(server.port)
    sock.sendall(head([b"Content-Length: 5", b"Expect: 100-continue"]))
    reader = sock.makefile("rb")
    interim = reader.readline() + reader.readline()
    check(interim == b"HTTP/1.1 100 Continue\r\n\r\n", f"{label}: {interim!r} before the body, not 100 Continue")
    sock.sendall(b"hello")
    response = read_response(reader)
    check(response is not None and response.json()["bodyLength"] == 5, f"{label}: the body after 100 Continue")
    sock.close()

    sock, reader, response = first(head([b"Content-Length: 2000000", b"Expect: 100-continue"]))
    check(response.status == 413, f"{label}: a body over the limit was invited with {response.status}")
    sock.close()

    sock, reader, response = first(b"GET /ws HTTP/1.1\r\nHost: h\r\nConnection: upgrade\r\nUpgrade: websocket\r\n\r\n"
                                   b"\x81\x05hello")
    check(response.status == 200 and response.headers.get("connection") == "close",
          f"{label}: an upgrade request got {response.status} {response.headers}")
    check(ends(sock, reader), f"{label}: the server read on after an upgrade request")
    sock.close()


def usage_errors():
    """Options from outside: a wrong value ends the server at once with status 2, naming it."""
    for arguments, message in [(["--max-body", "1e6"], "--max-body: '1e6' is not a whole number"),
                               (["--header-timeout", "-1"], "--header-timeout: '-1' is not a number of seconds"),
                               (["--max-connections", "0"], "must be above 0"),
                               (["--max-head"], "--max-head needs a value (BYTES)"),
                               (["--ipv6=yes"], "--ipv6 takes no value"),
                               (["port"], "the server takes no operands")]:
        result = subprocess.run([SERVER, *arguments], capture_output=True, timeout=DEADLINE)
        check(result.returncode == 2 and message in result.stderr.decode(),
              f"usage {arguments}: exit status {result.returncode}, {result.stderr!r}")
    result = subprocess.run([SERVER, "--help"], capture_output=True, timeout=DEADLINE)
    check(result.returncode == 0 and b"--max-head BYTES" in result.stdout and b"(default 16384)" in result.stdout
          and b"Implements GET, HEAD, POST and PUT" in result.stdout,
          f"--help: {result.stdout!r}")


def main():
    cases = [case(name, refused(request, status, detail)) for name, request, status, detail in REFUSED]
    cases += [case(name, flood(first, more, status, detail)) for name, first, more, status, detail in FLOODS]
    cases += [
        case("slow body", slow_body),
        case("pipelining client that never reads", pipelining_never_reads),
        case("client that resets mid-answer", reset_mid_answer),
        case("client that reads slowly", slow_reader, ["--send-timeout", "2"]),
        case("500 slowloris connections", slowloris, ["--header-timeout", "2"]),
        case("out of descriptors", out_of_descriptors, ["--max-connections", "1000", "--header-timeout", "3"],
             descriptors=64, logs="serving at most 48 connections at once: the limit of open files is 64"),
        case("idle connections out of descriptors", idle_out_of_descriptors,
             ["--max-connections", "1000", "--first-byte-timeout", "10", "--header-timeout", "10"],
             descriptors=32, logs="serving at most 16 connections at once: the limit of open files is 32"),
        case("connection cap", connection_cap, ["--max-connections", "4"]),
        case("first-byte timeout", first_byte_timeout, ["--first-byte-timeout", "0.5", "--header-timeout", "5"]),
        case("idle keep-alive after 60 MiB bodies", large_then_idle, ["--max-body", str(64 << 20)]),
        case("careful answers", careful_answers),
        ("usage errors", usage_errors),
    ]
    run_all(cases)
    main_exit()


if __name__ == "__main__":
    main()
