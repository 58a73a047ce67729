#!/usr/bin/env python3
"""Sends request streams, many of them hostile (both framing headers, duplicated and differing
lengths, chunked not last, folded framing headers, Transfer-Encoding on HTTP/1.0, malformed
chunks), to Node.js's HTTP server on loopback (its parser in the default strict mode) and to
the framing reader, which reads them through the library's request reader. For each stream it
reports whether each side accepts the first request and, when both do, where
each believes its body ends; and it compares every request that each side read from the
stream (method, target, body) and whether each read the stream to a clean end.

Node's end of a body is measured on the server itself: the shortest prefix of the stream
after which the server has read the whole first request, found by sending prefixes on fresh
connections, each closed for writing at its end.

Every disagreement must be listed in DISAGREEMENTS with the reason why the library's answer is
the right one. A listed disagreement that is gone fails the test too, so that the list stays
true.

Usage: framing_peer.py FRAMING-READER"""

import collections
import json
import os
import socket
import subprocess
import sys

from harness import check, judge, main_exit

NODE_SERVER = r"""
const http = require('http');
const server = http.createServer();
const hex = text => Buffer.from(text, 'latin1').toString('hex');
server.on('connection', socket => {
  const record = { port: socket.remotePort, messages: [], error: null };
  socket.framing = record;
  socket.on('close', () => process.stdout.write(JSON.stringify(record) + '\n'));
});
server.on('request', (req, res) => {
  const chunks = [];
  req.on('data', chunk => chunks.push(chunk));
  req.on('end', () => {
    req.socket.framing.messages.push({ method: hex(req.method), target: hex(req.url),
                                       body: Buffer.concat(chunks).toString('hex') });
    res.end();
  });
});
server.on('clientError', (error, socket) => {
  socket.framing.error = error.code || String(error);
  socket.destroy();
});
for (const event of ['connect', 'upgrade']) {
  server.on(event, (req, socket) => {
    socket.framing.messages.push({ method: hex(req.method), target: hex(req.url), body: '',
                                   tunnel: true });
    socket.destroy();
  });
}
server.listen(0, '127.0.0.1', () => process.stdout.write(server.address().port + '\n'));
setTimeout(() => process.exit(0), 150000).unref();
process.stdin.on('end', () => process.exit(0)); process.stdin.resume();
"""

# Behind most streams: where this request is read from tells where the body before it ended.
AFTER = b"GET /after HTTP/1.1\r\nHost: a\r\n\r\n"


def request(start, *headers, body=b"", after=AFTER):
    """A request head (with a Host header first), then `body`, then `after`."""
    lines = [start, b"Host: a"] + list(headers)
    return b"\r\n".join(lines) + b"\r\n\r\n" + body + after


def post(*headers, body=b"", after=AFTER, version=b"1.1"):
    return request(b"POST /upload HTTP/" + version, *headers, body=body, after=after)


CHUNKED = b"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"
TE_CHUNKED = b"Transfer-Encoding: chunked"

STREAMS = {
    # Ordinary streams, which every server must read alike.
    "get": request(b"GET / HTTP/1.1"),
    "pipelined": request(b"GET /1 HTTP/1.1", after=request(b"GET /2 HTTP/1.1")),
    "length": post(b"Content-Length: 5", body=b"hello"),
    "length 0": post(b"Content-Length: 0"),
    "length with leading zeros": post(b"Content-Length: 005", body=b"hello"),
    "get with a length": request(b"GET / HTTP/1.1", b"Content-Length: 3", body=b"abc"),
    "chunked": post(TE_CHUNKED, body=CHUNKED),
    "chunked with a trailer": post(TE_CHUNKED, b"Trailer: X-Sum",
                                   body=b"5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n"),
    "chunked with an extension": post(TE_CHUNKED, body=b"5;name=value\r\nhello\r\n0\r\n\r\n"),
    "gzip, chunked": post(b"Transfer-Encoding: gzip, chunked", body=CHUNKED),
    "codings across lines": post(b"Transfer-Encoding: gzip", TE_CHUNKED, body=CHUNKED),
    "names and values in upper case": post(b"TRANSFER-ENCODING: CHUNKED", body=CHUNKED),
    "tab before the coding": post(b"Transfer-Encoding:\tchunked", body=CHUNKED),
    "blanks after the coding": post(b"Transfer-Encoding: chunked \t", body=CHUNKED),
    "chunked with a trailing comma": post(b"Transfer-Encoding: chunked,", body=CHUNKED),
    "chunked and an empty coding line": post(TE_CHUNKED, b"Transfer-Encoding:", body=CHUNKED),
    "chunked with a parameter": post(b"Transfer-Encoding: chunked;q=1", body=CHUNKED),
    "chunked with an empty parameter": post(b"Transfer-Encoding: chunked;=", body=CHUNKED),
    "chunked with bytes from 0x80 up": post(b"Transfer-Encoding: chunked;\x80\xff", body=CHUNKED),
    "gzip with a parameter, chunked": post(b"Transfer-Encoding: gzip;q=1, chunked", body=CHUNKED),
    "blanks after the length": post(b"Content-Length: 5\t ", body=b"hello"),
    "length with many leading zeros":
        post(b"Content-Length: 000000000000000000000000005", body=b"hello"),
    "empty line before the request": b"\r\n" + request(b"GET / HTTP/1.1"),
    # RFC 9112 section 2.2 asks a server to ignore at least one empty line before a request
    # line; the reader skips any number within the head limit.
    "two empty lines before the next request": post(b"Content-Length: 5",
                                                    body=b"hello\r\n\r\n"),
    "last chunk with an extension": post(TE_CHUNKED, body=b"5\r\nhello\r\n0;end=1\r\n\r\n"),
    "request smuggled inside a chunked body is the next request":
        post(TE_CHUNKED, body=b"0\r\n\r\n" + request(b"GET /inner HTTP/1.1", after=b"")),
    "HTTP/1.0 closes": request(b"GET / HTTP/1.0"),
    "HTTP/1.0 keep-alive": request(b"GET / HTTP/1.0", b"Connection: keep-alive"),
    "close": request(b"GET / HTTP/1.1", b"Connection: close"),
    "close among options": request(b"GET / HTTP/1.1", b"Connection: keep-alive, close"),
    "close with a body and a request behind":
        post(b"Connection: close", b"Content-Length: 5", body=b"hello"),
    "CONNECT": request(b"CONNECT a.example:443 HTTP/1.1", after=b"\x16\x03\x01 tunnel bytes"),
    "CONNECT with framing headers":
        request(b"CONNECT a.example:443 HTTP/1.1", b"Content-Length: 5", TE_CHUNKED,
                after=b"tunnel bytes"),
    "CONNECT in origin-form": request(b"CONNECT / HTTP/1.1", after=b"tunnel bytes"),
    "CONNECT in absolute-form": request(b"CONNECT http://a.example:443/ HTTP/1.1",
                                        after=b"tunnel bytes"),
    "CONNECT with userinfo": request(b"CONNECT a:b@a.example:443 HTTP/1.1", after=b"tunnel bytes"),
    "CONNECT with a path": request(b"CONNECT a.example:443/x HTTP/1.1", after=b"tunnel bytes"),
    "CONNECT with an empty port": request(b"CONNECT a.example: HTTP/1.1", after=b"tunnel bytes"),
    "CONNECT to port 0": request(b"CONNECT a.example:0 HTTP/1.1", after=b"tunnel bytes"),
    "upgrade": request(b"GET /chat HTTP/1.1", b"Connection: Upgrade", b"Upgrade: websocket",
                       after=b"\x81\x05hello"),
    "Upgrade without the option": request(b"GET / HTTP/1.1", b"Upgrade: h2c"),
    "Upgrade of no element": request(b"GET / HTTP/1.1", b"Connection: upgrade", b"Upgrade: ,"),
    "length beyond the stream": post(b"Content-Length: 100", body=b"hello", after=b""),
    "chunked body cut short": post(TE_CHUNKED, body=b"5\r\nhello\r\n", after=b""),
    "length 2^63 - 1, body cut short":
        post(b"Content-Length: 9223372036854775807", body=b"hello", after=b""),

    # Smuggling shapes and malformed framing.
    "CL.TE": post(b"Content-Length: 6", TE_CHUNKED, body=b"0\r\n\r\nG"),
    "TE.CL": post(TE_CHUNKED, b"Content-Length: 3", body=b"8\r\nSMUGGLED\r\n0\r\n\r\n"),
    "both in lower case": post(b"content-length: 4", b"transfer-encoding: chunked",
                               body=b"0\r\n\r\n"),
    "both, the coding empty": post(b"Transfer-Encoding:", b"Content-Length: 5", body=b"hello"),
    "lengths 5 and 5": post(b"Content-Length: 5", b"Content-Length: 5", body=b"hello"),
    "length 5, 5": post(b"Content-Length: 5, 5", body=b"hello"),
    "length 5 with an empty element": post(b"Content-Length: 5,", body=b"hello"),
    "lengths 5 and 6": post(b"Content-Length: 5", b"Content-Length: 6", body=b"hello!"),
    "length 5, 6": post(b"Content-Length: 5, 6", body=b"hello!"),
    "length and a bad length": post(b"Content-Length: 5", b"Content-Length: x", body=b"hello"),
    "signed length": post(b"Content-Length: +5", body=b"hello"),
    "negative length": post(b"Content-Length: -5", body=b"hello"),
    "hexadecimal length": post(b"Content-Length: 0x5", body=b"hello"),
    "blank inside the length": post(b"Content-Length: 1 0", body=b"0123456789"),
    "empty length": post(b"Content-Length:", body=b"hello"),
    "length of a comma": post(b"Content-Length: ,", body=b"hello"),
    "length 2^63": post(b"Content-Length: 9223372036854775808", body=b"hello"),
    "length 2^64 + 5": post(b"Content-Length: 18446744073709551621", body=b"hello"),
    "chunked, gzip": post(b"Transfer-Encoding: chunked, gzip", body=CHUNKED),
    "chunked then gzip across lines":
        post(TE_CHUNKED, b"Transfer-Encoding: gzip", body=CHUNKED),
    "chunked, chunked": post(b"Transfer-Encoding: chunked, chunked", body=CHUNKED),
    "chunked twice across lines": post(TE_CHUNKED, TE_CHUNKED, body=CHUNKED),
    "gzip only": post(b"Transfer-Encoding: gzip", body=b"hello"),
    "identity": post(b"Transfer-Encoding: identity", body=b"hello"),
    "xchunked": post(b"Transfer-Encoding: xchunked", body=CHUNKED),
    "empty coding": post(b"Transfer-Encoding:", body=CHUNKED),
    "vertical tab before the coding": post(b"Transfer-Encoding: \x0bchunked", body=CHUNKED),
    "blank before the colon": post(b"Transfer-Encoding : chunked", body=CHUNKED),
    "blank before the colon of a length": post(b"Content-Length : 5", body=b"hello"),
    "folded Transfer-Encoding": post(b"Transfer-Encoding: gzip,", b" chunked", body=CHUNKED),
    "folded Content-Length": post(b"Content-Length: 5", b" 5", body=b"hello"),
    "folded Connection": request(b"GET / HTTP/1.1", b"Connection: keep-alive,", b"\tclose"),
    "folded Upgrade": request(b"GET / HTTP/1.1", b"Connection: upgrade", b"Upgrade: a,",
                              b" websocket", after=b"tunnel bytes"),
    "folded line first":
        b"POST / HTTP/1.1\r\n Transfer-Encoding: chunked\r\nHost: a\r\n\r\n" + CHUNKED + AFTER,
    "fold of another header": request(b"GET / HTTP/1.1", b"X-Note: a", b" b"),
    "fold that reads like a Content-Length":
        b"POST / HTTP/1.1\r\nHost: a\r\n Content-Length: 34\r\n\r\n"
        b"GET /smuggled HTTP/1.1\r\nHost: a\r\n\r\n",
    "Transfer-Encoding on HTTP/1.0":
        post(TE_CHUNKED, b"Connection: keep-alive", body=CHUNKED, version=b"1.0"),
    "Transfer-Encoding and Content-Length on HTTP/1.0":
        post(TE_CHUNKED, b"Content-Length: 5", body=CHUNKED, version=b"1.0"),
    "upgrade with a body": request(b"POST /chat HTTP/1.1", b"Connection: upgrade",
                                   b"Upgrade: websocket", b"Content-Length: 5", body=b"hello",
                                   after=b"\x81\x05hello"),
    "NUL in a header": request(b"GET / HTTP/1.1", b"X-A: a\x00b"),
    # Refused: RFC 9112 section 2.2 lets a recipient take a lone LF as a line end (MAY), but a
    # front server that keeps it inside a value reads another head, half of a smuggling pair.
    "line ends of LF alone":
        b"POST / HTTP/1.1\nHost: a\nContent-Length: 5\n\nhello" + AFTER,

    # Malformed chunks.
    "chunk size beyond 64 bits": post(TE_CHUNKED, body=b"10000000000000005\r\nhello\r\n0\r\n\r\n"),
    "chunk size not hexadecimal": post(TE_CHUNKED, body=b"zz\r\nhello\r\n0\r\n\r\n"),
    "chunk longer than its size": post(TE_CHUNKED, body=b"5\r\nhelloXX\r\n0\r\n\r\n"),
    "chunk lines of LF alone": post(TE_CHUNKED, body=b"5\nhello\n0\n\n"),
    "CR without LF after a chunk size": post(TE_CHUNKED, body=b"5\r\r\nhello\r\n0\r\n\r\n"),
    "control byte in a chunk extension": post(TE_CHUNKED, body=b"5;a=\x01\r\nhello\r\n0\r\n\r\n"),
    "blank before a chunk extension": post(TE_CHUNKED, body=b"5 ;a=b\r\nhello\r\n0\r\n\r\n"),
    "malformed trailer": post(TE_CHUNKED, body=b"5\r\nhello\r\n0\r\nno colon here\r\n\r\n"),
}

# Node's parser takes any target for CONNECT and leaves it to the application.
CONNECT_TARGET = ("RFC 9110 section 9.3.6 and RFC 9112 section 3.2.3: the target of CONNECT is "
                  "the authority-form, uri-host \":\" port, and nothing else; a hop that reads it "
                  "as a path or a URI and one that opens a tunnel to it disagree on what follows")
CONNECT_PORT = ("RFC 9110 section 9.3.6: a server must reject a CONNECT whose port is empty or "
                "invalid; port 0 names no destination")

# Each disagreement, and why the library's answer is the right one.
DISAGREEMENTS = {
    "CONNECT in origin-form": CONNECT_TARGET,
    "CONNECT in absolute-form": CONNECT_TARGET,
    "CONNECT with userinfo": CONNECT_TARGET,
    "CONNECT with a path": CONNECT_TARGET,
    "CONNECT with an empty port": CONNECT_PORT,
    "CONNECT to port 0": CONNECT_PORT,
    "blanks after the coding":
        "RFC 9110 section 5.5: blanks at the end of a line are no part of the field value, so the "
        "coding is chunked",
    "chunked with a trailing comma":
        "RFC 9110 section 5.6.1 has recipients ignore empty list elements; the last coding is "
        "chunked",
    "blanks after the length":
        "RFC 9110 section 5.5: blanks at the end of a line are no part of the field value, so the "
        "length is 5",
    "CONNECT with framing headers":
        "RFC 9110 section 9.3.6: a CONNECT request has no content, so the tunnel starts right "
        "after the head whatever the framing headers say",
    "Upgrade of no element":
        "RFC 9110 section 7.8: a server switches only to a protocol the client names; an Upgrade "
        "naming none switches nothing, and the next request follows in HTTP/1.1",
    "both, the coding empty":
        "RFC 9112 section 6.3: a Transfer-Encoding beside a Content-Length is a smuggling shape; "
        "Node takes the empty field for no field, a hop that takes it for present frames the body "
        "otherwise",
    "lengths 5 and 5":
        "RFC 9110 section 8.6 lets a recipient take a repeated identical Content-Length as that "
        "value; the body's end is not in doubt",
    "length 5, 5":
        "RFC 9110 section 8.6: a list of identical values is that value",
    "length 5 with an empty element":
        "RFC 9110 section 5.6.1 has recipients ignore empty list elements; the only value is 5",
    "empty coding":
        "a Transfer-Encoding that names no coding leaves the end of the body undefined (RFC 9112 "
        "section 6.3 puts it before Content-Length, but it is not chunked); Node reads no body and "
        "takes the chunks for the next request, which only rejecting avoids",
    "Transfer-Encoding on HTTP/1.0":
        "RFC 9112 section 6.1: a server receiving Transfer-Encoding in an HTTP/1.0 message must "
        "treat its framing as faulty; an HTTP/1.0 hop before it may not have decoded the chunks, "
        "and the two disagree on the end",
    "upgrade with a body":
        "the content of an upgrade request is sent in HTTP/1.1 before the switch (RFC 9110 section "
        "7.8; RFC 7540 section 3.2), and a server may decline the upgrade, so its body ends by its "
        "Content-Length; Node hands those bytes to the upgrade handler",
    "blank before a chunk extension":
        "RFC 9112 section 7.1.1 allows blanks (BWS) before the ';' of a chunk extension, and so "
        "does the strict decoder",
}

# Disagreements that only older peers have: name -> (the first llhttp major version that agrees
# with the library, why the library is right). Debian 12's Node.js carries llhttp 6; newer
# Node.js releases agree on these, and there they must agree.
OLDER_PEER_DISAGREEMENTS = {
    "folded line first":
        (9, "RFC 9112 section 2.2: whitespace between the start line and the first field must "
            "be rejected or the line ignored unprocessed; the older peer ignores it and then "
            "reads the chunks as the next request, which is the smuggling shape rejecting avoids"),
}


def llhttp_major(versions):
    """The major version of llhttp in a `node -p` line 'vX.Y.Z llhttp A.B.C'."""
    try:
        return int(versions.split("llhttp ")[1].split(".")[0])
    except (IndexError, ValueError):
        return 0


class Node:
    """Node's HTTP server, and one connection per stream sent to it."""

    def __init__(self):
        env = {k: v for k, v in os.environ.items() if k != "NODE_OPTIONS"}
        self.process = subprocess.Popen(["node", "-e", NODE_SERVER], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, env=env)
        self.port = int(self.process.stdout.readline())
        self.records = {}

    def read(self, stream):
        """What the server read from one connection that carried `stream`."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as connection:
            local_port = connection.getsockname()[1]
            connection.sendall(stream)
            connection.shutdown(socket.SHUT_WR)
            while connection.recv(65536):
                pass
        # The server writes its record once the connection is closed; records of earlier
        # connections may come first.
        while local_port not in self.records:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("the Node.js server stopped")
            record = json.loads(line)
            self.records[record["port"]] = record
        return self.records.pop(local_port)

    def body_end(self, stream):
        """The shortest prefix of `stream` after which the server has the whole first request."""
        low, high = 0, len(stream)
        while low < high:
            middle = (low + high) // 2
            if self.read(stream[:middle])["messages"]:
                high = middle
            else:
                low = middle + 1
        return low

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def library_read(reader, stream):
    result = subprocess.run([reader], input=stream, capture_output=True, timeout=30)
    check(result.returncode == 0,
          f"the framing reader failed: {result.stderr.decode(errors='replace')}")
    return json.loads(result.stdout)


def requests_of(messages):
    return [(m["method"].lower(), m["target"].lower(), m["body"].lower()) for m in messages]


def compare(stream, library, node, peer):
    """A line saying what both made of `stream`, and whether they disagree."""
    library_accepts = bool(library["messages"])
    node_accepts = bool(peer["messages"])
    library_clean = library["end"] in ("complete", "closed", "tunnel")
    node_clean = peer["error"] in (None, "HPE_CLOSED_CONNECTION")
    said = (f"library {'accepts' if library_accepts else 'rejects'} ({library['end']}), "
            f"node {'accepts' if node_accepts else 'rejects'} ({peer['error'] or 'clean end'})")
    differ = library_accepts != node_accepts or library_clean != node_clean
    if library_accepts and node_accepts:
        library_end = library["messages"][0]["bodyEnd"]
        node_end = node.body_end(stream)
        said += f"; the first body ends at byte {library_end} (library), {node_end} (node)"
        differ = differ or library_end != node_end
    if requests_of(library["messages"]) != requests_of(peer["messages"]):
        said += (f"; requests read: {len(library['messages'])} (library), "
                 f"{len(peer['messages'])} (node)")
        differ = True
    return differ, said


def main():
    reader = sys.argv[1]
    node = Node()
    versions = subprocess.run(["node", "-p", "process.version + ' llhttp ' + "
                               "process.versions.llhttp"], capture_output=True, text=True)
    print(f"peer: Node.js {versions.stdout.strip()}, default (strict) parser", flush=True)
    major = llhttp_major(versions.stdout)
    listed_here = dict(DISAGREEMENTS)
    for name, (agreeing_major, why) in OLDER_PEER_DISAGREEMENTS.items():
        if major < agreeing_major:
            listed_here[name] = why
    verdicts = collections.Counter()
    try:
        for name, stream in STREAMS.items():
            library = library_read(reader, stream)
            differ, said = compare(stream, library, node, node.read(stream))
            verdicts[judge(name, differ, said, listed_here.get(name))] += 1
        for name in [*DISAGREEMENTS, *OLDER_PEER_DISAGREEMENTS]:
            check(name in STREAMS, f"{name}: listed, but no such stream")
    finally:
        node.close()
    print(f"framing-peer: {len(STREAMS)} streams, {verdicts['agree']} agree, "
          f"{verdicts['listed']} listed disagreements",
          flush=True)
    main_exit()


if __name__ == "__main__":
    main()
