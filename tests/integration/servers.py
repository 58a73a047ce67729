#!/usr/bin/env python3
"""Fetches chunked responses, with and without trailers, from real HTTP servers on loopback
(Python's http.server and Node.js's http module) with the fetch client, which parses and
decodes them with the library, and compares what it got with what the server sent: status,
reason, every header (lower-cased names, values byte for byte, in the normalised order),
the body (as the client wrote it to its output, and its length and SHA-256), and the
trailers when the client keeps them.

Usage: servers.py FETCH-CLIENT"""

import base64
import hashlib
import http.server
import json
import os
import random
import subprocess
import sys
import tempfile
import threading

from harness import as_bytes, check, main_exit, run_all


def chunked(chunks, trailers, extension=b""):
    out = b""
    for i, chunk in enumerate(chunks):
        out += b"%x%s\r\n%s\r\n" % (len(chunk), extension if i == 0 else b"", chunk)
    out += b"0\r\n" + b"".join(b"%s: %s\r\n" % t for t in trailers) + b"\r\n"
    return out


def make_case(status, reason, headers, chunks, trailers, extension=b""):
    head = b"HTTP/1.1 %d %s\r\n" % (status, reason)
    head += b"".join(b"%s: %s\r\n" % h for h in headers) + b"\r\n"
    # A 204 has no body, whatever its head announces: the next response follows the head.
    body = b"" if status == 204 else chunked(chunks, trailers, extension)
    return {"status": status, "reason": reason, "headers": headers, "body": b"".join(chunks),
            "trailers": trailers, "bytes": head + body}


rng = random.Random(6)
CASES = {
    "/py/plain": make_case(200, b"OK", [(b"Transfer-Encoding", b"chunked"), (b"X-Case", b"plain")],
                           [b"hello", b", ", b"world"], []),
    "/py/trailers": make_case(
        200, b"Fine Thanks", [(b"Content-Type", b"text/plain"), (b"Transfer-Encoding", b"chunked"),
                              (b"Trailer", b"X-Checksum, Expires"), (b"x-case", b"trailers")],
        [rng.randbytes(n) for n in (1, 4096, 17, 70000)], [(b"X-Checksum", b"abc123"), (b"Expires", b"0")],
        extension=b";name=value"),
    "/py/empty": make_case(204, b"No Content", [(b"Transfer-Encoding", b"chunked")], [], []),
    "/py/not-found": make_case(404, b"Not Found", [(b"Transfer-Encoding", b"chunked"), (b"Via", b"1"),
                                                  (b"via", b"2"), (b"Cache-Control", b"no-cache")],
                               [b"nothing here\n"], [(b"X-Why", b"because  spaced")]),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.wfile.write(CASES[self.path]["bytes"])

    def log_message(self, *args):
        pass


NODE_SERVER = r"""
const http = require('http');
const bodies = { '/node/plain': [['node', ' body']], '/node/trailers': [['a'.repeat(5000), 'b', 'c'.repeat(9000)], { 'X-Node-Sum': 'n1', 'X-Other': 'two  words' }] };
const server = http.createServer((req, res) => {
  const [chunks, trailers] = bodies[req.url];
  res.setHeader('X-Node', 'yes');
  if (trailers) res.setHeader('Trailer', Object.keys(trailers).join(', '));
  for (const chunk of chunks) res.write(chunk);
  if (trailers) res.addTrailers(trailers);
  res.end();
  process.stdout.write(JSON.stringify({ url: req.url, head: Buffer.from(res._header, 'latin1').toString('base64'),
    body: chunks.join(''), trailers: trailers ? Object.entries(trailers) : [] }) + '\n');
});
server.listen(0, '127.0.0.1', () => process.stdout.write(server.address().port + '\n'));
setTimeout(() => process.exit(0), 60000).unref();
process.stdin.on('end', () => process.exit(0)); process.stdin.resume();
"""


def parse_head(head):
    lines = head.split(b"\r\n")
    _, status, reason = lines[0].split(b" ", 2)
    headers = [tuple(line.split(b": ", 1)) for line in lines[1:] if line]
    return int(status), reason, headers


def check_fetched(label, fetched, expected, keep_trailer):
    check(fetched["status"] == expected["status"], f"{label}: status {fetched['status']}")
    walk = [(as_bytes(n), as_bytes(v)) for n, v in fetched["headers"]]
    want = [(b":status", b"%d" % expected["status"]), (b":reason", expected["reason"])]
    want += sorted(((n.lower(), v) for n, v in expected["headers"]), key=lambda h: h[0])
    check(walk == want, f"{label}: headers {walk!r} != {want!r}")
    check(fetched["body"] == expected["body"], f"{label}: body differs")
    check(fetched["bodyLength"] == len(expected["body"]), f"{label}: body length {fetched['bodyLength']}")
    check(fetched["bodySha256"] == hashlib.sha256(expected["body"]).hexdigest().upper(),
          f"{label}: body digest")
    trailers = [(as_bytes(n), as_bytes(v)) for n, v in fetched["trailers"]]
    want_trailers = [tuple(t) for t in expected["trailers"]] if keep_trailer else []
    check(trailers == want_trailers, f"{label}: trailers {trailers!r} != {want_trailers!r}")


def fetch(client, port, keep_trailer, paths):
    """The client's JSON line for each path, with "body" the bytes it wrote to its output."""
    with tempfile.TemporaryDirectory() as workdir:
        output = os.path.join(workdir, "bodies")
        command = [client, "--output", output, str(port)] + (["--keep-trailer"] if keep_trailer else []) + paths
        result = subprocess.run(command, capture_output=True, timeout=60)
        check(result.returncode == 0, f"fetch-client failed: {result.stderr.decode(errors='replace')}")
        with open(output, "rb") as f:
            bodies = f.read()
    fetched = [json.loads(line) for line in result.stdout.decode().splitlines()]
    for one in fetched:
        # The bodies stand one after the other in the output.
        one["body"], bodies = bodies[:one["bodyLength"]], bodies[one["bodyLength"]:]
    check(bodies == b"", "the output holds more than the bodies")
    return fetched


def test_python_server(client):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        paths = list(CASES)
        for keep_trailer in (False, True):
            fetched = fetch(client, server.server_address[1], keep_trailer, paths)
            check(len(fetched) == len(paths), "python server: not every response fetched")
            for path, one in zip(paths, fetched):
                check_fetched(f"{path} keep_trailer={keep_trailer}", one, CASES[path], keep_trailer)
    finally:
        server.shutdown()


def test_node_server(client):
    node = subprocess.Popen(["node", "-e", NODE_SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        port = int(node.stdout.readline())
        paths = ["/node/plain", "/node/trailers"]
        for keep_trailer in (False, True):
            fetched = fetch(client, port, keep_trailer, paths)
            for path, one in zip(paths, fetched):
                sent = json.loads(node.stdout.readline())
                check(sent["url"] == path, f"node answered {sent['url']} for {path}")
                status, reason, headers = parse_head(base64.b64decode(sent["head"]))
                expected = {"status": status, "reason": reason, "headers": headers,
                            "body": sent["body"].encode(), "trailers": [(n.encode(), v.encode()) for n, v in sent["trailers"]]}
                check_fetched(f"{path} keep_trailer={keep_trailer}", one, expected, keep_trailer)
    finally:
        node.stdin.close()
        node.wait(timeout=10)


def main():
    client = sys.argv[1]
    run_all([("python http.server", lambda: test_python_server(client)),
             ("node http", lambda: test_node_server(client))])
    main_exit()


if __name__ == "__main__":
    main()
