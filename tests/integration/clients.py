#!/usr/bin/env python3
"""Drives the echo server with real HTTP clients on loopback: curl, wget, Python's http.client
and Node.js's http module, and raw sockets for pipelining and heads that arrive a few bytes at
a time. For every request it checks that the server's echo holds exactly the headers that the
client says it sent (names in lower case, values byte for byte, in the normalised order, after
the two pseudo-headers) and the body whole (length and SHA-256).

Usage: clients.py ECHO-SERVER"""

import hashlib
import http.client
import json
import os
import random
import socket
import subprocess
import sys
import tempfile
import time

from harness import SharedReader, as_bytes, check, main_exit, run_all


def head_lines(head):
    """(method, path, [(name, value)]) of a request head as bytes, as the client sent it."""
    lines = head.replace(b"\r\n", b"\n").split(b"\n")
    method, path, _ = lines[0].split(b" ", 2)
    headers = []
    for line in lines[1:]:
        if not line:
            break
        name, value = line.split(b":", 1)
        # The field value begins after the blanks that follow the colon.
        headers.append((name, value.lstrip(b" \t")))
    return method, path, headers


def check_echo(label, echo, method, path, sent, body):
    walk = [(as_bytes(n), as_bytes(v)) for n, v in echo["headers"]]
    expected = [(b":method", method), (b":path", path)]
    # Stable order of the lower-cased names, as normalisation leaves them.
    expected += sorted(((n.lower(), v) for n, v in sent), key=lambda header: header[0])
    check(walk == expected, f"{label}: headers {walk!r} != {expected!r}")
    check(echo["bodyLength"] == len(body), f"{label}: body length {echo['bodyLength']} != {len(body)}")
    check(echo["bodySha256"] == hashlib.sha256(body).hexdigest().upper(), f"{label}: body digest")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, timeout=60, check=True, **kwargs)


def curl_sent_heads(stderr):
    """The request heads in curl -v output: the lines marked '> ', one head per request."""
    heads, current = [], []
    for line in stderr.split(b"\n"):
        if not line.startswith(b">"):
            continue
        text = line[2:].rstrip(b"\r")
        if text:
            current.append(text)
        elif current:
            heads.append(b"\r\n".join(current) + b"\r\n\r\n")
            current = []
    return heads


def test_curl(port, workdir):
    url = f"http://127.0.0.1:{port}"
    extra = ["-H", "X-Spaces:   three leading blanks", "-H", "X-Tab: a\tb",
             "-H", "X-Utf8: caf\u00e9 \u2713", "-H", "Zeta: last", "-H", "accept-Language: en"]
    # One GET with odd header values.
    result = run(["curl", "-sS", "-v", *extra, f"{url}/curl/get?q=1&r=%20"])
    [head] = curl_sent_heads(result.stderr)
    check_echo("curl GET", json.loads(result.stdout), *head_lines(head), b"")

    # A chunked upload, large enough for many chunks.
    body = random.Random(1).randbytes(300_000)
    upload = os.path.join(workdir, "upload.bin")
    with open(upload, "wb") as f:
        f.write(body)
    result = run(["curl", "-sS", "-v", "-H", "Transfer-Encoding: chunked", "-H", "X-Kind: upload",
                  "--data-binary", f"@{upload}", f"{url}/curl/chunked"])
    [head] = curl_sent_heads(result.stderr)
    check(b"chunked" in head, "curl did not send a chunked upload")
    check_echo("curl chunked upload", json.loads(result.stdout), *head_lines(head), body)

    # Keep-alive: three requests on one connection, a Content-Length body among them.
    outputs = [os.path.join(workdir, f"keep{i}.json") for i in range(3)]
    result = run(["curl", "-sS", "-v", "-H", "X-Keep: yes", f"{url}/curl/keep/0", "-o", outputs[0],
                  "--next", "--data-binary", "name=value&x=%00", f"{url}/curl/keep/1", "-o", outputs[1],
                  "--next", "-H", "X-Keep: again", f"{url}/curl/keep/2", "-o", outputs[2]])
    check(result.stderr.count(b"Re-using existing connection") == 2, "curl did not keep alive")
    heads = curl_sent_heads(result.stderr)
    check(len(heads) == 3, "curl keep-alive: not three requests")
    bodies = [b"", b"name=value&x=%00", b""]
    for i, head in enumerate(heads):
        with open(outputs[i], "rb") as f:
            check_echo(f"curl keep-alive {i}", json.loads(f.read()), *head_lines(head), bodies[i])


def test_wget(port, workdir):
    body = b"posted by wget\n" * 100
    upload = os.path.join(workdir, "wget.bin")
    with open(upload, "wb") as f:
        f.write(body)
    out = os.path.join(workdir, "wget.json")
    result = run(["wget", "-d", "-O", out, "--header", "X-Wget: yes  inside",
                  f"--post-file={upload}", f"http://127.0.0.1:{port}/wget/post"])
    log = result.stderr
    start = log.index(b"---request begin---\n") + len(b"---request begin---\n")
    head = log[start:log.index(b"---request end---", start)]
    with open(out, "rb") as f:
        check_echo("wget POST", json.loads(f.read()), *head_lines(head), body)


class RecordingConnection(http.client.HTTPConnection):
    """An HTTPConnection that keeps the bytes it sends."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.sent = b""

    def send(self, data):
        self.sent += data if isinstance(data, bytes) else data.encode("latin-1")
        super().send(data)


def test_http_client(port):
    connection = RecordingConnection("127.0.0.1", port, timeout=30)
    requests = [
        ("GET", "/py/get", None, {"X-Python": "1", "X-Multi": "a"}),
        ("POST", "/py/length", b"\x00\x01binary\xff" * 50, {"Content-Type": "application/octet-stream"}),
        ("PUT", "/py/chunked", [b"first ", b"second ", b"", b"third"], {"X-Chunked": "yes"}),
    ]
    first_socket = None
    for method, path, body, headers in requests:
        connection.sent = b""
        connection.request(method, path, body=body, headers=headers, encode_chunked=isinstance(body, list))
        first_socket = first_socket or connection.sock
        check(connection.sock is first_socket, "http.client did not keep alive")
        response = connection.getresponse()
        check(response.getheader("Transfer-Encoding") == "chunked", "echo not chunked")
        echo = json.loads(response.read())
        sent_body = b"".join(body) if isinstance(body, list) else (body or b"")
        head = connection.sent[: connection.sent.index(b"\r\n\r\n") + 4]
        check_echo(f"http.client {method}", echo, *head_lines(head), sent_body)
    connection.close()


NODE_SCRIPT = r"""
const http = require('http');
const port = Number(process.argv[1]);
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
const bodies = [null, ['node ', 'chunked ', 'body'], [Buffer.alloc(70000, 'n')]];
let sockets = new Set();
function one(i) {
  if (i === bodies.length) { agent.destroy(); console.log(JSON.stringify({ sockets: sockets.size })); return; }
  const req = http.request({ host: '127.0.0.1', port, agent, method: bodies[i] ? 'POST' : 'GET',
    path: '/node/' + i, headers: { 'X-Node': 'v' + i, 'X-Empty-Free': 'a,b ; c' } }, (res) => {
    const parts = [];
    res.on('data', (d) => parts.push(d));
    res.on('end', () => {
      console.log(JSON.stringify({ sent: Buffer.from(req._header, 'latin1').toString('base64'),
        body: Buffer.concat((bodies[i] || []).map((b) => Buffer.from(b))).toString('base64'),
        echo: Buffer.concat(parts).toString('utf8') }));
      one(i + 1);
    });
  });
  req.on('socket', (s) => sockets.add(s));
  for (const part of bodies[i] || []) req.write(part);
  req.end();
}
one(0);
"""


def test_node(port):
    import base64

    result = run(["node", "-e", NODE_SCRIPT, str(port)])
    lines = [json.loads(line) for line in result.stdout.decode().splitlines()]
    check(lines[-1] == {"sockets": 1}, f"node did not keep alive: {lines[-1]}")
    for i, line in enumerate(lines[:-1]):
        head = base64.b64decode(line["sent"])
        check(i == 0 or b"chunked" in head, "node did not send a chunked body")
        check_echo(f"node {i}", json.loads(line["echo"]), *head_lines(head), base64.b64decode(line["body"]))


def read_responses(sock, count):
    """Reads `count` responses from `sock` with http.client, one buffered reader for all."""
    shared = SharedReader(sock.makefile("rb"))
    echoes = []
    for _ in range(count):
        response = http.client.HTTPResponse(shared)
        response.begin()
        echoes.append(json.loads(response.read()))
    return echoes


def test_pipelined(port):
    requests = [
        (b"GET /pipe/0 HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nx-a: 2\r\n\r\n", b""),
        (b"POST /pipe/1 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n", b"12345"),
        (b"POST /pipe/2 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nX-Spaced: a \t b\r\n\r\n",
         b"3;ext=1\r\nabc\r\n10\r\n0123456789abcdef\r\n0\r\nX-Trailer: t\r\n\r\n"),
        (b"GET /pipe/3 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", b""),
    ]
    decoded = [b"", b"12345", b"abc0123456789abcdef", b""]
    stream = b"".join(head + body for head, body in requests)
    for label, pieces in (("pipelined", [stream]),
                          ("trickled", [stream[i:i + 7] for i in range(0, len(stream), 7)])):
        with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for piece in pieces:
                sock.sendall(piece)
                if len(pieces) > 1:
                    time.sleep(0.002)
            echoes = read_responses(sock, len(requests))
            check(sock.recv(1) == b"", f"{label}: the server kept the connection after close")
        for i, ((head, _), echo) in enumerate(zip(requests, echoes)):
            method, path, sent = head_lines(head)
            check_echo(f"{label} {i}", echo, method, path, sent, decoded[i])


def main():
    server = subprocess.Popen([sys.argv[1], "--idle-seconds", "20"], stdout=subprocess.PIPE)
    try:
        port = int(server.stdout.readline().split()[1])
        with tempfile.TemporaryDirectory() as workdir:
            run_all([("curl", lambda: test_curl(port, workdir)),
                     ("wget", lambda: test_wget(port, workdir)),
                     ("http.client", lambda: test_http_client(port)),
                     ("node", lambda: test_node(port)),
                     ("raw sockets", lambda: test_pipelined(port))])
    finally:
        server.terminate()
        server.wait(timeout=10)
    check(server.returncode in (0, -15), f"server exit status {server.returncode}")
    main_exit()


if __name__ == "__main__":
    main()
