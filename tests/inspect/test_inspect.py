#!/usr/bin/env python3
"""Runs kelo-phr-inspect on the samples, on generated and hostile streams, on inputs and
outputs that fail, and checks what it prints, its exit status and its peak memory; checks its
manual page and runs the README's examples of it.

Usage: test_inspect.py --tool TOOL --source SOURCE-DIR --version-shim LIBRARY [--sanitized]
"""

import argparse
import contextlib
import http.server
import json
import math
import os
import pathlib
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOOL = ""
SOURCE = pathlib.Path()
SAMPLES = pathlib.Path()
VERSION_SHIM = ""
# Under a sanitizer the process's memory is mostly the sanitizer's.
SANITIZED = False

# The tool's peak resident memory on any input, hostile or not.
PEAK_BOUND_KIB = 32 * 1024
# Bytes of each endless input the hostile cases send: many times the bound.
HOSTILE_BYTES = 64 << 20


def run(*args, stdin=b"", env=None, preexec_fn=None, stdout=subprocess.PIPE):
    """The tool's exit status, standard output and standard error."""
    done = subprocess.run([TOOL, *args], input=stdin, stdout=stdout, stderr=subprocess.PIPE,
                          timeout=60, check=False, env=env, preexec_fn=preexec_fn)
    out = done.stdout.decode("utf-8") if done.stdout is not None else ""
    return done.returncode, out, done.stderr.decode("utf-8")


def run_json(stream, *args):
    """The tool's exit status, parsed --json output and standard error, for bytes on stdin."""
    status, out, err = run("--json", *args, stdin=stream)
    return status, json.loads(out), err


def run_fed(args, chunks):
    """Runs the tool with `chunks` written to its standard input as it reads them (until it
    stops reading) and its output thrown away but for the last bytes; its exit status, the
    end of its standard output, its standard error and its peak resident memory in KiB."""
    # GNU time forks from a small process: a peak taken from here would count the memory of
    # this interpreter, which the child has until it executes the tool.
    peak_file = tempfile.NamedTemporaryFile(prefix="kelo-inspect-peak-")
    process = subprocess.Popen(["time", "-f", "%M", "-o", peak_file.name, TOOL, *args],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    tail = bytearray()
    err = bytearray()

    def feed():
        try:
            for chunk in chunks:
                process.stdin.write(chunk)
        except BrokenPipeError:
            pass  # the tool stopped reading, as it should on a hostile input
        finally:
            with contextlib.suppress(BrokenPipeError):
                process.stdin.close()

    def drain(stream, keep, everything):
        while True:
            data = stream.read1(1 << 16)
            if not data:
                return
            keep.extend(data)
            if not everything and len(keep) > 1 << 16:
                del keep[:-(1 << 16)]

    threads = [threading.Thread(target=feed),
               threading.Thread(target=drain, args=(process.stdout, tail, False)),
               threading.Thread(target=drain, args=(process.stderr, err, True))]
    for thread in threads:
        thread.start()
    try:
        process.wait(timeout=120)
    except subprocess.TimeoutExpired:
        process.kill()
        raise AssertionError(f"kelo-phr-inspect {args} did not stop within 120 s") from None
    for thread in threads:
        thread.join()
    with peak_file:
        peak = int(pathlib.Path(peak_file.name).read_text().split()[-1])
    return process.returncode, bytes(tail).decode("utf-8"), bytes(err).decode("utf-8"), peak


def repeated(piece, total):
    """`total` bytes of `piece` over and over, in chunks of 1 MiB or less."""
    block = piece * max(1, (1 << 20) // len(piece))
    sent = 0
    while sent < total:
        chunk = block[:total - sent]
        sent += len(chunk)
        yield chunk


def names(message):
    return [header["name"] for header in message["headers"]]


def head_names(head):
    """The header names of a raw head, in the order of its lines."""
    lines = head.split(b"\r\n\r\n", 1)[0].split(b"\r\n")[1:]
    return [line.split(b":", 1)[0].decode() for line in lines]


def json_lines(out):
    return [json.loads(line) for line in out.splitlines()]


PIPELINED = (b"GET /a HTTP/1.1\r\nHost: h\r\n\r\n"
             b"POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"
             b"POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
             b"3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n"
             b"GET /d HTTP/1.0\r\n\r\n")


def with_host(stream):
    """`stream` with a Host line after its first line, as an HTTP/1.1 request needs."""
    line, rest = stream.split(b"\r\n", 1)
    return line + b"\r\nHost: h\r\n" + rest


@contextlib.contextmanager
def scratch():
    with tempfile.TemporaryDirectory(prefix="kelo-inspect-") as folder:
        yield pathlib.Path(folder)


class Samples(unittest.TestCase):
    def test_every_sample_gives_json_that_json_tool_accepts(self):
        for sample in sorted(SAMPLES.glob("*.http")):
            for option in ("--json", "--json-lines"):
                with self.subTest(sample=sample.name, option=option):
                    _, out, _ = run(option, str(sample))
                    lines = [out] if option == "--json" else out.splitlines()
                    for line in lines:
                        checked = subprocess.run([sys.executable, "-m", "json.tool"],
                                                 input=line.encode(), capture_output=True,
                                                 check=False)
                        self.assertEqual(checked.returncode, 0, checked.stderr.decode())

    def test_browser_request_headers_come_in_the_order_of_the_head(self):
        sample = SAMPLES / "browser-request.http"
        status, out, _ = run("--json", str(sample))
        self.assertEqual(status, 0)
        [message] = json.loads(out)
        self.assertEqual(names(message), [":method", ":path"] + head_names(sample.read_bytes()))
        self.assertEqual(message["headers"][0]["value"], "GET")
        self.assertEqual(message["headLength"], len(sample.read_bytes()))

    def test_pipelined_requests_are_taken_one_after_another(self):
        sample = SAMPLES / "pipelined-requests.http"
        status, out, _ = run("--json", str(sample))
        self.assertEqual(status, 0)
        messages = json.loads(out)
        self.assertEqual([m["index"] for m in messages], [1, 2, 3])
        raw = sample.read_bytes()
        for message in messages:
            self.assertTrue(raw[message["offset"]:].startswith(message["startLine"].encode()))
        self.assertEqual(messages[1]["bodyLength"], 26)
        self.assertEqual(messages[1]["bodyPreview"], raw[raw.index(b'{"text'):][:16].hex().upper())

    def test_chunked_response_with_trailer(self):
        status, out, _ = run(str(SAMPLES / "chunked-response.http"))
        self.assertEqual(status, 0)
        self.assertIn("  start line  HTTP/1.1 200 OK\n", out)
        self.assertIn("  framing     Chunked, keepAlive true, upgrade false\n", out)
        self.assertIn("  body        42 bytes, chunked\n", out)
        self.assertIn('  preview     "abcdefghijklmnop" ...\n', out)
        self.assertIn("  trailers    2\n    Expires     Wed, 23 Dec 2026 20:31:00 GMT\n"
                      "    X-Checksum  5f2b9c1e\n", out)
        _, [message], _ = run_json((SAMPLES / "chunked-response.http").read_bytes())
        self.assertEqual(message["framing"], "chunked")
        self.assertEqual([t["name"] for t in message["trailers"]], ["Expires", "X-Checksum"])

    def test_malformed_sample_names_message_and_byte(self):
        status, out, err = run("--json", str(SAMPLES / "malformed-request.http"))
        self.assertEqual(status, 1)
        [failure] = json.loads(out)
        self.assertEqual((failure["index"], failure["offset"], failure["error"],
                          failure["readError"]), (1, 0, "malformed", "MalformedHead"))
        self.assertIn("message 1, request at byte 0: malformed: the head is malformed "
                      "(MalformedHead)", err)

    def test_a_file_of_responses_after_its_requests_is_framed_by_them(self):
        requests = SAMPLES / "exchange-requests.http"
        responses = SAMPLES / "exchange-responses.http"
        status, out, err = run("--json", str(requests), str(responses))
        self.assertEqual((status, err), (0, ""))
        answers = [m for m in json.loads(out) if m["kind"] == "response"]
        # The second answers HEAD: its Content-Length announces the body it does not have.
        # The 100 Continue is interim and answers no request.
        self.assertEqual([(m["startLine"], m["messageFraming"]["body"], m["bodyLength"])
                          for m in answers],
                         [("HTTP/1.1 200 OK", "Length", 6), ("HTTP/1.1 200 OK", "None", 0),
                          ("HTTP/1.1 100 Continue", "None", 0),
                          ("HTTP/1.1 201 Created", "Chunked", 5)])
        # Alone, the second response is read as a GET's: its length takes the next bytes.
        status, out, _ = run("--json", str(responses))
        self.assertEqual(status, 1)
        self.assertEqual(json.loads(out)[-1]["error"], "malformed")


class Streams(unittest.TestCase):
    def test_verbose_counts_the_calls_of_the_reader_one_per_read(self):
        _, whole, _ = run_json(PIPELINED, "--verbose")
        with scratch() as folder:
            stream = folder / "pipelined.http"
            stream.write_bytes(PIPELINED)
            for step in (1, 2, 7, 40, 10000):
                with self.subTest(step=step):
                    status, out, _ = run("--json", "--verbose", "--arrive", str(step),
                                         str(stream))
                    pieces = json.loads(out)
                    self.assertEqual(status, 0)
                    for a, b in zip(whole, pieces):
                        self.assertEqual(a["headers"], b["headers"])
                        self.assertEqual((a["bodyLength"], a["bodyPreview"], a["trailers"]),
                                         (b["bodyLength"], b["bodyPreview"], b["trailers"]))
                    for message in pieces:
                        # A file is read `step` bytes at a time: one call per read from the
                        # first read that reaches into the head up to the read that completes
                        # it; the last read may be short.
                        start, end = message["offset"], message["offset"] + message["headLength"]
                        last = min(math.ceil(end / step), math.ceil(len(PIPELINED) / step))
                        self.assertEqual(message["headCalls"], last - start // step)
        self.assertEqual([m["headCalls"] for m in whole], [1, 1, 1, 1])
        # Without --verbose, neither the JSON nor the table counts calls.
        _, plain, _ = run_json(PIPELINED)
        self.assertEqual([m.keys() & {"headCalls", "bodyCalls"} for m in plain], [set()] * 4)
        _, table, _ = run(stdin=PIPELINED)
        self.assertNotIn("call", table)
        _, table, _ = run("--verbose", stdin=PIPELINED)
        self.assertIn("  head        28 bytes, 1 call of the reader\n", table)

    def test_an_empty_trailer_section_at_the_end_of_the_input_completes_in_any_pieces(self):
        # Its CR and LF arrive in different reads at some step or other.
        stream = (b"POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                  b"3\r\nabc\r\n0\r\n\r\n")
        for step in range(1, 8):
            with self.subTest(step=step):
                status, [message], err = run_json(stream, "--arrive", str(step))
                self.assertEqual((status, err), (0, ""))
                self.assertEqual((message["bodyLength"], message["trailers"]), (3, []))

    def test_reads_64_kib_at_a_time_by_default(self):
        # A head that ends 100 000 bytes in takes two reads, so two calls, unless a read is
        # larger.
        head = b"GET / HTTP/1.1\r\nHost: h\r\nX-Long: " + b"a" * (100000 - 37) + b"\r\n\r\n"
        self.assertEqual(len(head), 100000)
        with scratch() as folder:
            stream = folder / "long-head.http"
            stream.write_bytes(head)
            options = ("--verbose", "--max-head", "100000")
            _, [message], _ = run_json(b"", *options, str(stream))
            self.assertEqual((message["headLength"], message["headCalls"]), (100000, 2))
            _, [message], _ = run_json(b"", *options, "--arrive", "1M", str(stream))
            self.assertEqual(message["headCalls"], 1)

    def test_arrive_takes_its_count_as_the_next_argument_or_after_an_equals_sign(self):
        _, apart, _ = run_json(PIPELINED, "--verbose", "--arrive", "7")
        status, joined, _ = run_json(PIPELINED, "--verbose", "--arrive=7")
        self.assertEqual(status, 0)
        self.assertEqual(joined, apart)
        # The count took effect: read 7 bytes at a time, heads take more than one call.
        self.assertNotEqual([m["headCalls"] for m in joined], [1, 1, 1, 1])

    def test_json_lines_hold_the_objects_of_the_json_array(self):
        bad = b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1, 2\r\n\r\n"
        status, array, _ = run_json(PIPELINED[:-19] + bad)
        status_lines, out, _ = run("--json-lines", stdin=PIPELINED[:-19] + bad)
        self.assertEqual((status, status_lines), (1, 1))
        self.assertEqual(json_lines(out), array)
        self.assertEqual(len(out.splitlines()), 4)

    def test_bodies_by_their_framing(self):
        cases = [
            (b"GET / HTTP/1.1\r\n\r\n", (), "request", "none", b"",
             {"body": "None", "length": 0, "keepAlive": True, "upgrade": False}),
            (b"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", (), "request", "content-length",
             b"abc", {"body": "Length", "length": 3, "keepAlive": True, "upgrade": False}),
            (b"POST / HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\nabc", (), "request",
             "content-length", b"abc", {"body": "Length", "length": 3}),
            (b"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", (), "request", "content-length",
             b"", {"body": "Length", "length": 0}),
            (b"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n",
             (), "request", "chunked", b"z", {"body": "Chunked", "length": 0}),
            (b"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", (), "request", "none", b"",
             {"body": "None", "keepAlive": True}),
            (b"HTTP/1.1 200 OK\r\n\r\nto the end", (), "response", "until-close",
             b"to the end", {"body": "UntilClose", "keepAlive": False}),
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz", (), "response",
             "until-close", b"zz", {"body": "UntilClose", "keepAlive": False}),
            (b"HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", (), "response", "none",
             b"", {"body": "None", "keepAlive": True}),
            (b"HTTP/1.1 304 Not Modified\r\nContent-Length: x\r\n\r\n", (), "response", "none",
             b"", {"body": "None", "fault": "None"}),
            # A response to HEAD that announces a length has no body; it is not cut short.
            (b"HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", ("--method", "HEAD"),
             "response", "none", b"", {"body": "None", "length": 0}),
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\nok\r\n0\r\n\r\n",
             (), "response", "chunked", b"ok", {"body": "Chunked"}),
            (b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", (), "response", "content-length",
             b"ok", {"body": "Length", "length": 2, "keepAlive": False}),
            (b"POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n\x00\xff", (), "request",
             "content-length", b"\x00\xff", {"body": "Length"}),
        ]
        for stream, options, kind, framing, body, expected in cases:
            with self.subTest(stream=stream, options=options):
                # The requests have no Host: the framing is what is shown here.
                status, [message], err = run_json(stream, "--no-host-check", *options)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual((message["kind"], message["framing"], message["bodyLength"],
                                  message["bodyPreview"]),
                                 (kind, framing, len(body), body.hex().upper()))
                got = message["messageFraming"]
                self.assertEqual({key: got[key] for key in expected}, expected)
                self.assertEqual(got["fault"], "None")

    def test_a_message_without_a_body_says_why(self):
        final = b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
        cases = [
            (b"GET / HTTP/1.1\r\nHost: h\r\n\r\n", (),
             "request without Content-Length or Transfer-Encoding"),
            (b"CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n", (), "tunnel (CONNECT)"),
            (b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n", ("--method", "HEAD"),
             "answers HEAD"),
            (b"HTTP/1.1 200 OK\r\n\r\n", ("--method", "CONNECT"), "tunnel (CONNECT)"),
            (b"HTTP/1.1 204 No Content\r\n\r\n", (), "204"),
            (b"HTTP/1.1 304 Not Modified\r\nContent-Length: 6\r\n\r\n", (), "304"),
            (b"HTTP/1.1 101 Switching Protocols\r\nConnection: upgrade\r\n"
             b"Upgrade: websocket\r\n\r\n", (), "upgrade (101)"),
            # An interim response is a message of its own, before the final one.
            (b"HTTP/1.1 100 Continue\r\n\r\n" + final, (), "1xx"),
        ]
        for stream, options, why in cases:
            with self.subTest(stream=stream, options=options):
                status, table, _ = run(*options, stdin=stream)
                self.assertEqual(status, 0)
                first = table.split("\n\n")[0]
                self.assertIn("  framing     None, ", first)
                self.assertIn(f"\n  body        no body: {why}\n", first + "\n")
                _, [message, *_], _ = run_json(stream, *options)
                self.assertEqual(message["noBody"], why)
        # A body of length 0 is a body, framed; it has no reason to give.
        _, [message], _ = run_json(final)
        self.assertNotIn("noBody", message)

    def test_a_body_preview_is_text_when_it_is_text_and_hex_otherwise(self):
        cases = [
            (b"Hello, world!", '"Hello, world!"'),
            (b"one\r\n\tand\\two\n", '"one\\r\\n\\tand\\\\two\\n"'),
            (b'{"a": "\xc3\xa9t\xc3\xa9"}', '"{"a": "\u00e9t\u00e9"}"'),
            # The 16th byte begins a sequence that the preview cuts: the text stops before it.
            (b"fifteen bytes..\xc3\xa9 and on", '"fifteen bytes.." ...'),
            (b"\x00\xff", "hex 00FF"),
            (b"text\x00 and more text", "hex 746578740020616E64206D6F72652074 ..."),
            (b"caf\xc3", "hex 636166C3"),
        ]
        for body, preview in cases:
            with self.subTest(body=body):
                stream = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body
                status, table, _ = run(stdin=stream)
                self.assertEqual(status, 0)
                self.assertIn(f"\n  preview     {preview}\n", table)
                # JSON keeps the hexadecimal form, whatever the bytes.
                _, [message], _ = run_json(stream)
                self.assertEqual(message["bodyPreview"], body[:16].hex().upper())

    def test_a_folded_line_is_shown_under_the_header_it_continues(self):
        # A response: in a request, a folded line is refused (FoldedHeader).
        stream = (b"HTTP/1.1 200 OK\r\nX-Trace: 1\r\n  two\r\n\tthree\r\nAccept: 3\r\n"
                  b"Content-Length: 0\r\n\r\n")
        status, table, _ = run(stdin=stream)
        self.assertEqual(status, 0)
        self.assertIn("    X-Trace         1\n"
                      "                    two  (folded line, continues X-Trace)\n"
                      "                    three  (folded line, continues X-Trace)\n"
                      "    Accept          3\n", table)
        _, [message], _ = run_json(stream)
        self.assertEqual([(h["name"], h["value"], h.get("folded", False))
                          for h in message["headers"][2:]],
                         [("X-Trace", "1", False), ("X-Trace", "  two", True),
                          ("X-Trace", "\tthree", True), ("Accept", "3", False),
                          ("Content-Length", "0", False)])

    def test_each_framing_fault_stops_its_message_by_name(self):
        first = b"GET /ok HTTP/1.1\r\nHost: h\r\n\r\n"
        cases = [
            (b"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", "BadContentLength"),
            (b"POST / HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n",
             "BadContentLength"),
            (b"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
             "ConflictingContentLength"),
            (b"POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
             "ContentLengthWithTransferEncoding"),
            (b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
             "BadTransferEncoding"),
            (b"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n",
             "TransferEncodingInHttp10"),
            (b"POST / HTTP/1.1\r\nContent-Length: 1\r\n 2\r\n\r\n", "FoldedHeader"),
            (b"POST / HTTP/1.1\r\nHost: a\r\n Content-Length: 34\r\n\r\n", "FoldedHeader"),
            (b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked;q=1\r\n\r\n",
             "BadTransferEncoding"),
        ]
        for bad, fault in cases:
            with self.subTest(fault=fault, bad=bad):
                status, out, err = run("--json", stdin=first + with_host(bad))
                self.assertEqual(status, 1)
                ok, failure = json.loads(out)
                self.assertEqual(ok["startLine"], "GET /ok HTTP/1.1")
                self.assertEqual((failure["index"], failure["offset"], failure["error"],
                                  failure["readError"], failure["fault"]),
                                 (2, len(first), "malformed", "InvalidFraming", fault))
                self.assertIn(f"message 2, request at byte {len(first)}: malformed: the framing "
                              f"is Invalid, {fault}: ", err)

    def test_a_message_that_leaves_http_ends_its_input_cleanly(self):
        after = b"\x16\x03\x01 tunnel bytes, not HTTP"
        cases = [
            (b"CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n\r\n", ()),
            (b"GET /chat HTTP/1.1\r\nHost: h\r\nConnection: upgrade\r\nUpgrade: websocket\r\n"
             b"\r\n", ()),
            (b"HTTP/1.1 101 Switching Protocols\r\nConnection: upgrade\r\n"
             b"Upgrade: websocket\r\n\r\n", ()),
            (b"HTTP/1.1 200 Connection established\r\n\r\n", ("--method", "CONNECT")),
        ]
        for head, options in cases:
            with self.subTest(head=head):
                status, [message], err = run_json(head + after, *options)
                self.assertEqual(status, 0)
                self.assertTrue(message["messageFraming"]["upgrade"])
                self.assertEqual(err, f"kelo-phr-inspect: (stdin): the bytes from byte {len(head)}"
                                      f" on are not read: message 1 leaves HTTP/1.x (upgrade)\n")
                # Nothing left behind, nothing to say.
                self.assertEqual(run_json(head, *options)[2], "")

    def test_bytes_after_a_message_that_closes_the_connection_are_refused(self):
        cases = [
            b"GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
            b"GET / HTTP/1.0\r\n\r\n",
            b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok",
        ]
        for head in cases:
            with self.subTest(head=head):
                # What follows is read by the reader of the message that closed, even when it
                # looks like a message of the other direction.
                for after in (b"GET / HTTP/1.1\r\nHost: h\r\n\r\n", b"HTTP/1.1 200 OK\r\n\r\n"):
                    status, [message, failure], err = run_json(head + after)
                    self.assertEqual(status, 1)
                    self.assertFalse(message["messageFraming"]["keepAlive"])
                    self.assertEqual((failure["index"], failure["offset"], failure["kind"],
                                      failure["readError"]),
                                     (2, len(head), message["kind"], "DataAfterClose"))
                    self.assertIn(f"message 2, {message['kind']} at byte {len(head)}: malformed: "
                                  f"bytes follow message 1, after which the connection closes "
                                  f"(keepAlive false) (DataAfterClose)", err)
                # Empty lines after it are no message.
                self.assertEqual(run("--json", stdin=head + b"\r\n\r\n")[::2], (0, ""))

    def test_a_connect_request_frames_its_answer_as_a_tunnel(self):
        with scratch() as folder:
            requests = folder / "requests.http"
            responses = folder / "responses.http"
            requests.write_bytes(b"CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n"
                                 b"\r\n")
            responses.write_bytes(b"HTTP/1.1 200 OK\r\n\r\n\x16\x03\x01 tunnel")
            status, out, err = run("--json", str(requests), str(responses))
            self.assertEqual(status, 0)
            response = json.loads(out)[1]
            self.assertEqual((response["messageFraming"]["body"], response["bodyLength"]),
                             ("None", 0))
            self.assertIn("message 1 leaves HTTP/1.x (upgrade)", err)
            # Read alone, the answer of a GET runs to the end of the input.
            _, [alone], _ = run_json(responses.read_bytes())
            self.assertEqual(alone["messageFraming"]["body"], "UntilClose")

    def test_normalise_lower_cases_and_sorts_after_the_pseudo_headers(self):
        # A response: a folded line in a request would stop it as FoldedHeader.
        stream = (b"HTTP/1.1 200 OK\r\nX-Trace: 1\r\n  two\r\nAccept: 3\r\nx-trace: 4\r\n"
                  b"Content-Length: 0\r\n\r\n")
        _, [plain], _ = run_json(stream)
        self.assertEqual([(h["name"], h["value"]) for h in plain["headers"]],
                         [(":status", "200"), (":reason", "OK"), ("X-Trace", "1"),
                          ("X-Trace", "  two"), ("Accept", "3"), ("x-trace", "4"),
                          ("Content-Length", "0")])
        _, [normal], _ = run_json(stream, "--normalise")
        self.assertEqual([(h["name"], h["value"]) for h in normal["headers"]],
                         [(":status", "200"), (":reason", "OK"), ("accept", "3"),
                          ("content-length", "0"), ("x-trace", "1"), ("x-trace", "  two"),
                          ("x-trace", "4")])

    def test_bytes_that_are_not_utf8_are_escaped_recoverably(self):
        value = b"caf\xc3\xa9 \xff\xfe \xed\xa0\x80 \xc0\xaf \\ \" \t end"
        stream = b"GET / HTTP/1.1\r\nHost: h\r\nX-Raw: " + value + b"\r\n\r\n"
        for option in ("--json", "--json-lines"):
            with self.subTest(option=option):
                status, out, _ = run(option, stdin=stream)
                self.assertEqual(status, 0)
                [message] = json.loads(out) if option == "--json" else json_lines(out)
                got = message["headers"][3]["value"].encode("utf-8", "surrogateescape")
                self.assertEqual(got, value)
        _, table, _ = run(stdin=stream)
        self.assertIn("café \\xFF\\xFE \\xED\\xA0\\x80 \\xC0\\xAF \\\\ \" \\x09 end", table)

    def test_failures_name_the_readers_error_message_and_byte_and_keep_what_came_before(self):
        first = b"GET /ok HTTP/1.1\r\nHost: h\r\n\r\n"
        chunked = b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
        cases = [
            (b"GET / HTTP/1.1\r\nHost: a\r\n", "cut short", "CutShort",
             "the head is cut short after 25 bytes"),
            (b"GET / HT\x01P/1.1\r\n\r\n", "malformed", "MalformedHead", "the head is malformed"),
            (b"GET / HTTP/1.1\r\nHost: h\r\nX-Nul: a\x00b\r\n\r\n", "malformed",
             "MalformedHead", "the head is malformed"),
            (b"G(E)T / HTTP/1.1\r\nHost: h\r\n\r\n", "malformed", "MalformedHead", "head"),
            # A lone LF ends no line of a head unless --accept-lone-lf says so.
            (b"GET / HTTP/1.1\nHost: h\r\n\r\n", "malformed", "MalformedHead",
             "a line of it ends in LF alone, which --accept-lone-lf takes"),
            (b"GET / HTTP/1.1\r\n" + b"X: 1\r\n" * 65 + b"\r\n", "limit",
             "TooManyHeaderLines", "more than 64 header lines"),
            (b"GET / HTTP/1.1\r\n\r\n", "malformed", "BadHost", "Host is missing"),
            (b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "malformed", "BadHost",
             "--no-host-check"),
            (b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\nabc", "cut short",
             "CutShort", "the body is cut short: 9 bytes announced, 3 there"),
            (b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1, 2\r\n\r\nabc", "malformed",
             "InvalidFraming", "ConflictingContentLength: Content-Length values that differ"),
            (b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", "malformed",
             "InvalidFraming", "BadTransferEncoding"),
            (chunked + b"5\r\nab", "cut short", "CutShort",
             "the chunked body is cut short after 5 bytes"),
            (chunked + b"zz\r\n", "malformed", "MalformedBody", "the chunked body is malformed"),
            # 2^64 does not fit the 16 hexadecimal digits a size may have.
            (chunked + b"10000000000000000\r\n", "malformed", "MalformedBody", "chunked body"),
            # 2^64 - 1 is a size, far beyond the body's limit, refused as soon as it is read.
            (chunked + b"FFFFFFFFFFFFFFFF\r\nab", "limit", "BodyTooLarge",
             "the body is longer than --max-body 8388608 bytes"),
            (b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 8388609\r\n\r\n", "limit",
             "BodyTooLarge", "--max-body"),
            # The chunked coding's line ends are CRLF exactly, the trailer section's too.
            (chunked + b"2\nok\n0\n\n", "malformed", "MalformedBody", "chunked body"),
            (chunked + b"1\r\nx\r\n0\r\n\n", "malformed", "MalformedTrailer",
             "the trailer section is malformed"),
            (chunked + b"0\r\nContent-Length: 5\r\n\r\n", "malformed", "MalformedTrailer",
             "holds Content-Length, Transfer-Encoding or Host"),
            (chunked + b"0\r\nX-A: 1\r\n", "cut short", "CutShort", "chunked body"),
            (chunked + b"1;" + b"e" * 5000 + b"\r\n", "limit", "ChunkLineTooLong",
             "a chunk's size line is longer than --max-chunk-line 4096 bytes"),
            (chunked + b"0\r\nX-A: " + b"a" * 17000 + b"\r\n\r\n", "limit", "TrailerTooLarge",
             "the trailer section is longer than --max-trailer 16384 bytes"),
        ]
        for bad, problem, error, detail in cases:
            for step in ("1", "1000"):
                with self.subTest(bad=bad[:80], step=step):
                    status, out, err = run("--json", "--arrive", step, stdin=first + bad)
                    self.assertEqual(status, 1)
                    ok, failure = json.loads(out)
                    self.assertEqual(ok["startLine"], "GET /ok HTTP/1.1")
                    self.assertEqual((failure["index"], failure["offset"], failure["error"],
                                      failure["readError"]), (2, len(first), problem, error))
                    self.assertIn(detail, failure["detail"])
                    self.assertTrue(failure["detail"].endswith(f" ({error})"), failure["detail"])
                    self.assertEqual(err, f"kelo-phr-inspect: (stdin): message 2, request at byte "
                                          f"{len(first)}: {problem}: {failure['detail']}\n")
                    status, table, _ = run(stdin=first + bad)
                    self.assertEqual(status, 1)
                    self.assertIn("start line  GET /ok HTTP/1.1", table)

    def test_the_readers_checks_can_be_turned_off(self):
        cases = [
            (b"GET / HTTP/1.1\nHost: h\n\n", "--accept-lone-lf"),
            (b"GET / HTTP/1.1\r\n\r\n", "--no-host-check"),
            (b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "--no-host-check"),
        ]
        for stream, option in cases:
            with self.subTest(stream=stream):
                self.assertEqual(run("--json", stdin=stream)[0], 1)
                status, [message], err = run_json(stream, option)
                self.assertEqual((status, err, message["startLine"]), (0, "", "GET / HTTP/1.1"))

    def test_each_limit_at_its_exact_byte(self):
        head = b"GET / HTTP/1.1\r\nHost: h\r\nX-A: " + b"a" * 2000 + b"\r\n\r\n"
        chunked = b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
        trailer_section = b"X-A: " + b"a" * 2000 + b"\r\n\r\n"
        size_line = b"5;" + b"e" * 100 + b"\r\n"
        body = b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"
        cases = [
            (head, "--max-head", len(head), "HeadTooLarge"),
            (chunked + b"0\r\n" + trailer_section, "--max-trailer", len(trailer_section),
             "TrailerTooLarge"),
            (chunked + size_line + b"hello\r\n0\r\n\r\n", "--max-chunk-line", len(size_line),
             "ChunkLineTooLong"),
            (body, "--max-body", 5, "BodyTooLarge"),
            (chunked + b"3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n", "--max-body", 5, "BodyTooLarge"),
        ]
        for stream, option, exact, error in cases:
            for step in ("1", "64K"):
                with self.subTest(option=option, stream=stream[:40], step=step):
                    status, _, err = run("--json", "--arrive", step, option, str(exact),
                                         stdin=stream)
                    self.assertEqual((status, err), (0, ""))
                    status, out, err = run("--json", "--arrive", step, option, str(exact - 1),
                                           stdin=stream)
                    self.assertEqual(status, 1)
                    self.assertEqual((json.loads(out)[-1]["error"], json.loads(out)[-1]["readError"]),
                                     ("limit", error))
                    self.assertIn(f"{option} {exact - 1} bytes", err)
                    self.assertTrue(err.endswith(f" ({error})\n"), err)

    def test_limit_on_an_input(self):
        for step in ("1", "64K"):
            with self.subTest(step=step):
                self.assertEqual(run("--arrive", step, "--max-bytes", str(len(PIPELINED)),
                                     stdin=PIPELINED)[0], 0)
                status, out, err = run("--json", "--arrive", step, "--max-bytes",
                                       str(len(PIPELINED) - 1), stdin=PIPELINED)
                self.assertEqual((status, json.loads(out)[-1]["error"]), (1, "limit"))
                self.assertIn(f": limit: the input goes on past --max-bytes {len(PIPELINED) - 1} "
                              f"bytes\n", err)

    def test_forced_kind_overrides_detection(self):
        response = b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
        request = b"GET / HTTP/1.1\r\nHost: h\r\n\r\n"
        self.assertEqual(run_json(response, "--response")[0], 0)
        self.assertEqual(run_json(request, "--request")[0], 0)
        for stream, option, kind in ((response, "--request", "request"),
                                     (request, "--response", "response")):
            with self.subTest(option=option):
                status, [failure], _ = run_json(stream, option)
                self.assertEqual((status, failure["kind"], failure["error"]), (1, kind, "malformed"))

    def test_files_and_stdin_in_one_run(self):
        sample = SAMPLES / "response.http"
        status, out, _ = run("--json", str(sample), "-", stdin=PIPELINED)
        self.assertEqual(status, 0)
        messages = json.loads(out)
        self.assertEqual([m["source"] for m in messages], [str(sample)] + ["(stdin)"] * 4)

    def test_empty_input_is_no_message(self):
        for option in ("--json", "--json-lines", "--request"):
            with self.subTest(option=option):
                status, out, err = run(option, stdin=b"")
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out, "[]\n" if option == "--json" else "")


class SplitInvariance(unittest.TestCase):
    """What the tool prints, and its status, do not depend on how the bytes arrive."""

    HOSTILE = [
        # A chunked body that ends the input, read right however its last bytes come.
        with_host(b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n") + b"1\r\nx\r\n0\r\n\r\n",
        # A lone LF ends no trailer section.
        with_host(b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n") + b"1\r\nx\r\n0\r\n\n",
        with_host(b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n") +
        b"3;a=b\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n" + PIPELINED,
        b"\r\n\r\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"
        b"\r\nHTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 200 OK\r\n\r\nuntil the end",
        b"GET / HTTP/1.1\nHost: h\r\n\r\n",
        b"GET / HTTP/1.1\r\n" + b"X: 1\r\n" * 64 + b"\r\nGET / HTTP/1.1\r\n" + b"X: 1\r\n" * 65,
        PIPELINED + b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\nabc",
        b"GET / HTTP/1.0\r\n\r\nGET / HTTP/1.1\r\n\r\n",
        b"CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n\x16\x03\x01",
    ]

    def test_every_arrival_gives_the_output_of_the_whole_input(self):
        with scratch() as folder:
            inputs = [([str(sample)], ()) for sample in sorted(SAMPLES.glob("*.http"))]
            inputs.append(([str(SAMPLES / "exchange-requests.http"),
                            str(SAMPLES / "exchange-responses.http")], ()))
            for i, stream in enumerate(self.HOSTILE):
                path = folder / f"hostile-{i}.http"
                path.write_bytes(stream)
                inputs.append(([str(path)], ()))
            # Each limit at its exact byte, and one byte short.
            head = PIPELINED.split(b"\r\n\r\n", 1)[0] + b"\r\n\r\n"
            for limit in (len(head), len(head) - 1):
                inputs.append(([str(folder / "hostile-2.http")], ("--max-head", str(limit))))
            inputs.append(([str(folder / "hostile-2.http")], ("--max-trailer", "10")))
            inputs.append(([str(folder / "hostile-2.http")], ("--max-body", "3")))
            inputs.append(([str(folder / "hostile-2.http")], ("--max-chunk-line", "6")))
            for files, options in inputs:
                whole = run(*options, *files)
                for arrive in range(1, 65):
                    with self.subTest(files=files, options=options, arrive=arrive):
                        self.assertEqual(run("--arrive", str(arrive), *options, *files), whole)


class Arrival(unittest.TestCase):
    """Each message is out as soon as it is complete, while the input is still open."""

    def read_until(self, stream, pattern, seconds=20):
        seen = b""
        deadline = time.monotonic() + seconds
        while not re.search(pattern, seen):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([stream], [], [], max(left, 0))
            if not ready:
                self.fail(f"no {pattern!r} within {seconds} s; got {seen!r}")
            data = os.read(stream.fileno(), 1 << 16)
            if not data:
                self.fail(f"output ended before {pattern!r}; got {seen!r}")
            seen += data
        return seen

    def test_a_message_is_printed_before_the_input_ends(self):
        formats = [((), rb"message 1, request at byte 0\n(.+\n)+\n"),
                   (("--json",), rb'\[\n  \{\n(.*\n)*  \}'),
                   (("--json-lines",), rb'\{.*\}\n')]
        for options, complete in formats:
            with self.subTest(options=options):
                process = subprocess.Popen([TOOL, *options], stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    process.stdin.write(b"POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n"
                                        b"okGET /b")
                    process.stdin.flush()
                    seen = self.read_until(process.stdout, complete)
                    self.assertIsNone(process.poll(), "the tool stopped before its input ended")
                    self.assertIn(b"POST /a", seen)
                    self.assertNotIn(b"/b", seen)
                    process.stdin.write(b" HTTP/1.1\r\nHost: h\r\n\r\n")
                    process.stdin.close()
                    rest = process.stdout.read()
                    self.assertEqual(process.wait(timeout=20), 0)
                finally:
                    process.kill()
                    process.wait()
                    process.stderr.close()
                    process.stdout.close()
                if options == ("--json",):
                    self.assertEqual(len(json.loads(seen + rest)), 2)

    def test_a_fifo_is_read_as_its_writer_writes(self):
        with scratch() as folder:
            fifo = folder / "fifo"
            os.mkfifo(fifo)
            process = subprocess.Popen([TOOL, "--json-lines", str(fifo)], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
            try:
                with open(fifo, "wb", buffering=0) as writer:
                    writer.write(b"GET /first HTTP/1.1\r\nHost: h\r\n\r\nGET /sec")
                    seen = self.read_until(process.stdout, rb"\n")
                    self.assertEqual(json.loads(seen)["startLine"], "GET /first HTTP/1.1")
                    writer.write(b"ond HTTP/1.1\r\nHost: h\r\n")
                # The writer is gone with the head unfinished.
                out, err = process.communicate(timeout=20)
            finally:
                process.kill()
                process.wait()
            self.assertEqual(process.returncode, 1)
            self.assertIn(f"{fifo}: message 2, request at byte 32: cut short: the head is cut short "
                          f"after 31 bytes (CutShort)", err.decode())
            [failure] = json_lines(out.decode())
            self.assertEqual((failure["index"], failure["error"]), (2, "cut short"))


class InputFailures(unittest.TestCase):
    """Every input that cannot be read on: the status, the one line that names the file, the
    message, the byte and the reason, and the output of the input before it, whole."""

    def check(self, inputs, status, line, stdin=b"", preexec_fn=None):
        before = SAMPLES / "response.http"
        for option in ("--json", "--json-lines", None):
            args = [*([option] if option else []), str(before), *inputs]
            got, out, err = run(*args, stdin=stdin, preexec_fn=preexec_fn)
            self.assertEqual(got, status, err)
            self.assertEqual(err, f"kelo-phr-inspect: {line}\n")
            if option == "--json":
                first, failure = json.loads(out)
            elif option == "--json-lines":
                first, failure = json_lines(out)
            else:
                self.assertIn("start line  HTTP/1.1 200 OK", out)
                self.assertTrue(out.endswith("\n\n"))
                continue
            self.assertEqual((first["source"], first["bodyLength"]), (str(before), 13))
            self.assertIn(failure["error"], line)
            self.assertIn(failure["detail"], line)

    def test_inputs_that_cannot_be_read(self):
        with scratch() as folder:
            garbage = folder / "garbage.http"
            garbage.write_bytes(random.Random(13).randbytes(1 << 20))
            nul = folder / "nul.http"
            nul.write_bytes(b"GET / HTTP/1.1\r\nHost: a\x00\r\n\r\n")
            cut = folder / "cut.http"
            cut.write_bytes(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")
            missing = folder / "gone.http"
            cases = [
                ([str(SAMPLES)], 2, f"{SAMPLES}: cannot read: Is a directory"),
                ([str(missing)], 2, f"{missing}: cannot open: No such file or directory"),
                # A path is shown as it was given.
                (["samples/../samples/gone.http"], 2,
                 "samples/../samples/gone.http: cannot open: No such file or directory"),
                # A file whose every read fails.
                (["/proc/self/mem"], 2, "/proc/self/mem: cannot read: Input/output error"),
                (["/dev/zero"], 1, "/dev/zero: message 1, request at byte 0: malformed: the head "
                                   "is malformed (MalformedHead)"),
                ([str(garbage)], 1, f"{garbage}: message 1, request at byte 0: malformed: the "
                                    f"head is malformed (MalformedHead)"),
                ([str(nul)], 1, f"{nul}: message 1, request at byte 0: malformed: the head is "
                                f"malformed (MalformedHead)"),
                ([str(cut)], 1, f"{cut}: message 1, response at byte 0: cut short: the body is cut "
                                f"short: 10 bytes announced, 3 there (CutShort)"),
            ]
            for inputs, status, line in cases:
                with self.subTest(inputs=inputs):
                    self.check(inputs, status, line)

    def test_a_closed_standard_input(self):
        self.check(["-"], 2, "(stdin): cannot read: Bad file descriptor",
                   stdin=None, preexec_fn=lambda: os.close(0))

    def test_a_file_the_user_may_not_read(self):
        with scratch() as folder:
            secret = folder / "secret.http"
            secret.write_bytes(PIPELINED)
            secret.chmod(0)
            command = [TOOL, str(secret)]
            if os.geteuid() == 0:
                # Root reads every file: the tool runs as root without the capabilities that
                # let it, wherever the build tree is (a uid of its own could not reach a tree
                # under /root).
                if shutil.which("setpriv") is None:
                    self.skipTest("setpriv (util-linux) is needed to run the tool without "
                                  "root's access to every file")
                command = ["setpriv", "--inh-caps=-all",
                           "--bounding-set=-dac_override,-dac_read_search", *command]
            done = subprocess.run(command, capture_output=True, timeout=60, check=False)
            self.assertEqual(done.returncode, 2)
            self.assertEqual(done.stderr.decode(),
                             f"kelo-phr-inspect: {secret}: cannot open: Permission denied\n")


class OutputFailures(unittest.TestCase):
    """An output that cannot be written is an error with its own status, never a signal."""

    def test_outputs_that_cannot_be_written(self):
        def closed_stdout():
            os.close(1)

        def broken(handler):
            def prepare():
                signal.signal(signal.SIGPIPE, handler)
                # Standard output a pipe whose reader is gone.
                read, write = os.pipe()
                os.dup2(write, 1)
                os.close(read)
                os.close(write)
            return prepare

        cases = [
            ("full disk", "/dev/full", None, "No space left on device"),
            ("closed", None, closed_stdout, "Bad file descriptor"),
            ("broken pipe, SIGPIPE ignored", None, broken(signal.SIG_IGN), "Broken pipe"),
            ("broken pipe, SIGPIPE default", None, broken(signal.SIG_DFL), "Broken pipe"),
        ]
        for label, path, prepare, reason in cases:
            for option in ("--json", "--json-lines", None):
                with self.subTest(label=label, option=option):
                    args = [TOOL, *([option] if option else []), str(SAMPLES / "response.http")]
                    with open(path or os.devnull, "wb") as out:
                        done = subprocess.run(args, stdout=out if path else None,
                                              stderr=subprocess.PIPE, preexec_fn=prepare,
                                              timeout=60, check=False)
                    self.assertEqual(done.returncode, 3)
                    self.assertEqual(done.stderr.decode(),
                                     f"kelo-phr-inspect: cannot write to standard output: {reason}\n")

    def test_an_interrupt_closes_the_json_array(self):
        process = subprocess.Popen([TOOL, "--json"], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            process.stdin.write(b"GET / HTTP/1.1\r\nHost: h\r\n\r\nGET /waiting")
            process.stdin.flush()
            out = Arrival.read_until(self, process.stdout, rb"\n  \}")
            # Standard input stays open: the signal, not its end, stops the tool.
            process.send_signal(signal.SIGINT)
            out += process.stdout.read()
            err = process.stderr.read()
            process.wait(timeout=20)
        finally:
            process.kill()
            process.wait()
        self.assertEqual(process.returncode, 130)
        self.assertIn(b"interrupted", err)
        self.assertTrue(out.endswith(b"\n]\n"))


class Hostile(unittest.TestCase):
    """Endless and hostile inputs end, each with its status and message, and the tool's
    memory stays under the bound."""

    def check_peak(self, peak):
        if not SANITIZED:
            self.assertLess(peak, PEAK_BOUND_KIB, f"peak resident memory {peak} KiB")

    def test_hostile_inputs(self):
        endless = HOSTILE_BYTES
        chunked = b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
        cases = [
            ("endless head",
             [b"GET / HTTP/1.1\r\nX-A: ", *repeated(b"a", endless)], (), 1,
             "limit: the head is longer than --max-head 16384 bytes (HeadTooLarge)"),
            ("endless header lines", [b"GET / HTTP/1.1\r\n", *repeated(b"X: 1\r\n", endless)],
             (), 1, "limit: the head has more than 64 header lines (TooManyHeaderLines)"),
            ("endless empty lines", [*repeated(b"\r\n", endless)], (), 1,
             "limit: the head is longer than --max-head 16384 bytes (HeadTooLarge)"),
            ("endless chunk", [chunked, b"FFFFFFFFFFFF\r\n", *repeated(b"z", endless)], (), 1,
             "limit: the body is longer than --max-body 8388608 bytes (BodyTooLarge)"),
            ("endless chunks", [chunked, *repeated(b"1\r\nz\r\n", endless)], (), 1,
             "limit: the body is longer than --max-body 8388608 bytes (BodyTooLarge)"),
            ("endless chunk extension", [chunked, b"5;", *repeated(b"a", endless)], (), 1,
             "limit: a chunk's size line is longer than --max-chunk-line 4096 bytes "
             "(ChunkLineTooLong)"),
            ("endless trailer", [chunked, b"0\r\nX-A: ", *repeated(b"a", endless)], (), 1,
             "limit: the trailer section is longer than --max-trailer 16384 bytes"),
            ("a length of 10^12",
             [b"HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n",
              *repeated(b"z", endless)], (), 1,
             "limit: the body is longer than --max-body 8388608 bytes (BodyTooLarge)"),
            ("a body until the end", [b"HTTP/1.1 200 OK\r\n\r\n", *repeated(b"\0", endless)],
             (), 1, "limit: the body is longer than --max-body 8388608 bytes (BodyTooLarge)"),
            ("a body until the end, within --max-body",
             [b"HTTP/1.1 200 OK\r\n\r\n", *repeated(b"\0", endless)], ("--max-body", "1G"), 0,
             None),
            ("an endless input beyond --max-bytes",
             [b"HTTP/1.1 200 OK\r\n\r\n", *repeated(b"z", endless)],
             ("--max-bytes", "8M", "--max-body", "1G"), 1,
             "limit: the input goes on past --max-bytes 8388608 bytes"),
            ("a long head of 1 MiB", [b"GET / HTTP/1.1\r\nHost: h\r\nX-A: ",
                                      b"a" * ((1 << 20) - 34), b"\r\n\r\n"],
             ("--max-head", "1M"), 0, None),
        ]
        for label, chunks, options, status, problem in cases:
            for arrive in ("64K", "1000"):
                with self.subTest(label=label, arrive=arrive):
                    got, _, err, peak = run_fed(["--arrive", arrive, *options], chunks)
                    self.assertEqual(got, status, err)
                    if problem:
                        self.assertIn(f"(stdin): message 1, ", err)
                        self.assertIn(problem, err)
                    else:
                        self.assertEqual(err, "")
                    self.check_peak(peak)

    def baseline_peak(self):
        """The tool's peak resident memory on a short input: its code and libraries."""
        return run_fed([], [b"GET / HTTP/1.1\r\nHost: h\r\n\r\n"])[3]

    def test_the_buffer_follows_what_arrives_not_the_portion_asked_for(self):
        if SANITIZED:
            self.skipTest("a sanitizer's own memory is no measure of the tool's")
        baseline = self.baseline_peak()
        with scratch() as folder:
            tiny = folder / "tiny.http"
            tiny.write_bytes(b"GET / HTTP/1.1\r\nHost: h\r\n\r\n")
            for arrive in ("8G", "1G", "64M"):
                with self.subTest(arrive=arrive):
                    peak_file = folder / "peak"
                    done = subprocess.run(["time", "-f", "%M", "-o", str(peak_file), TOOL,
                                           "--arrive", arrive, str(tiny)],
                                          capture_output=True, timeout=60, check=False)
                    self.assertEqual(done.returncode, 0, done.stderr.decode())
                    peak = int(peak_file.read_text().split()[-1])
                    self.assertLess(peak - baseline, 1024, f"peak {peak} KiB, {baseline} KiB "
                                                           f"on a short input")

    def test_an_endless_head_takes_the_longest_head_and_two_portions_at_most(self):
        if SANITIZED:
            self.skipTest("a sanitizer's own memory is no measure of the tool's")
        baseline = self.baseline_peak()
        # The doubling buffer it replaces took three times the head's limit.
        for max_head, arrive in ((4 << 20, 64 << 10), (4 << 20, 1 << 20), (8 << 20, 1000),
                                 (16 << 10, 4 << 20)):
            with self.subTest(max_head=max_head, arrive=arrive):
                chunks = [b"GET / HTTP/1.1\r\nX-A: ", *repeated(b"a", 2 * max_head + (8 << 20))]
                got, _, err, peak = run_fed(["--max-head", str(max_head), "--arrive", str(arrive)],
                                            chunks)
                self.assertEqual(got, 1)
                self.assertIn("(HeadTooLarge)", err)
                bound = (max_head + 2 * arrive) // 1024 + 1024
                self.assertLess(peak - baseline, bound,
                                f"peak {peak} KiB, {baseline} KiB on a short input")

    def test_many_pipelined_chunked_messages_take_linear_time(self):
        # Each chunked body used to have the rest of the input appended to it: quadratic, and
        # far beyond the runner's time bound here.
        messages = 100000
        message = (b"POST /upload HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                   b"4\r\nwiki\r\n5;x=y\r\npedia\r\n0\r\nX-Sum: 9\r\n\r\n")
        got, tail, err, peak = run_fed(["--json-lines"], repeated(message, len(message) * messages))
        self.assertEqual((got, err), (0, ""))
        last = json.loads(tail.splitlines()[-1])
        self.assertEqual((last["index"], last["offset"], last["bodyLength"]),
                         (messages, len(message) * (messages - 1), 9))
        self.check_peak(peak)

    def test_dev_zero_ends_at_once(self):
        got, _, err, peak = run_fed(["/dev/zero"], [])
        self.assertEqual(got, 1)
        self.assertIn("/dev/zero: message 1, request at byte 0: malformed", err)
        self.check_peak(peak)


class CommandLine(unittest.TestCase):
    def test_usage_errors(self):
        cases = [
            (["--arrive", "0"], "--arrive needs a number of bytes of 1 or more"),
            (["--arrive"], "--arrive needs a value"),
            (["--arrive", "-3"], "not \"-3\""),
            (["--arrive="], "not \"\""),
            (["--arrive=0"], "not \"0\""),
            (["--arrive=x"], "not \"x\""),
            (["--arrive", "5Q"], "not \"5Q\""),
            (["--arrive", "99999999999999999999"], "not \"99999999999999999999\""),
            (["--max-head", "0"], "--max-head needs a number of bytes"),
            (["--max-bytes", "1T"], "--max-bytes needs a number of bytes"),
            (["--method", ""], "--method needs a method"),
            (["--method"], "--method needs a value"),
            (["--max-body", "x"], "--max-body needs a number of bytes"),
            (["--max-chunk-line", "0"], "--max-chunk-line needs a number of bytes of 1 or more"),
            (["--max-trailer"], "--max-trailer needs a value"),
            (["--json=1"], "--json takes no value"),
            (["--verbose=yes"], "--verbose takes no value"),
            (["--bogus"], "unknown option '--bogus'"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, err = run(*args)
                self.assertEqual((status, out), (2, ""))
                self.assertTrue(err.startswith(f"kelo-phr-inspect: "), err)
                self.assertIn(message, err.splitlines()[0])
                self.assertIn("usage: kelo-phr-inspect", err)

    def test_byte_counts_take_a_suffix(self):
        head = b"GET / HTTP/1.1\r\nHost: h\r\nX-A: " + b"a" * 3000 + b"\r\n\r\n"
        for count, status in (("2k", 1), ("3K", 0), ("1m", 0), ("1G", 0),
                              (str(len(head) - 1), 1), (str(len(head)), 0)):
            with self.subTest(count=count):
                self.assertEqual(run("--max-head", count, stdin=head)[0], status)

    def project_version(self):
        text = (SOURCE / "CMakeLists.txt").read_text()
        return re.search(r"project\(KeloPicoHttp VERSION (\d+)\.(\d+)\.(\d+)", text).groups()

    def test_version_is_the_loaded_librarys(self):
        major, minor, patch = self.project_version()
        status, out, _ = run("--version")
        self.assertEqual((status, out),
                         (0, f"kelo-phr-inspect (libkelo-picohttp) {major}.{minor}.{patch}\n"))
        env = dict(os.environ, LD_PRELOAD=VERSION_SHIM,
                   ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        status, out, err = run("--version", env=env)
        self.assertEqual((status, out, err),
                         (0, f"kelo-phr-inspect (libkelo-picohttp) {major}.{int(minor) + 1}."
                             f"{patch}, built with the headers of {major}.{minor}.{patch}\n", ""))

    def test_help_names_every_option_and_the_manual_page_too(self):
        status, usage, _ = run("--help")
        self.assertEqual(status, 0)
        options = set(re.findall(r"(--[a-z-]+)", usage))
        self.assertGreater(len(options), 10)
        page = (SOURCE / "tools" / "inspect" / "kelo-phr-inspect.1").read_text()
        documented = set(re.findall(r"\\-\\-([a-z\\-]+)", page))
        documented = {"--" + name.replace("\\-", "-") for name in documented}
        self.assertEqual(options - documented, set())
        # And the page's exit statuses are the usage's.
        statuses = re.findall(r"^\.B (\d+)$", page, re.MULTILINE)
        for status in statuses:
            self.assertIn(status, usage.split("Exit status:")[1])


class ManualPage(unittest.TestCase):
    def test_renders_without_a_warning(self):
        page = SOURCE / "tools" / "inspect" / "kelo-phr-inspect.1"
        done = subprocess.run(["groff", "-ww", "-man", "-Tutf8", str(page)], capture_output=True,
                              check=False)
        self.assertEqual((done.returncode, done.stderr.decode()), (0, ""))
        self.assertRegex(done.stdout.decode(),
                         r"kelo-phr-inspect\s+-\s+show\s+what\s+libkelo-picohttp\s+makes")


class _Server(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802, the name http.server calls
        body = b"served\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Readme(unittest.TestCase):
    def test_every_example_of_the_tool_runs(self):
        text = (SOURCE / "README.md").read_text()
        section = text.split("\n## kelo-phr-inspect\n", 1)[1]
        block = section.split("```sh\n", 1)[1].split("```", 1)[0]
        examples = [line.split("  #", 1)[0].strip() for line in block.splitlines()]
        self.assertGreaterEqual(len(examples), 4)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Server)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            url = f"http://127.0.0.1:{server.server_address[1]}/"
            env = dict(os.environ, PATH=f"{pathlib.Path(TOOL).parent}:{os.environ['PATH']}")
            for example in examples:
                with self.subTest(example=example):
                    command = example.replace("http://localhost:8080/", url)
                    done = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=SOURCE,
                                          env=env, capture_output=True, timeout=60, check=False)
                    self.assertEqual(done.returncode, 0, done.stderr.decode())
                    self.assertIn("HTTP/1.", done.stdout.decode())
        finally:
            server.shutdown()
            server.server_close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--version-shim", required=True)
    parser.add_argument("--sanitized", action="store_true")
    arguments, rest = parser.parse_known_args()
    TOOL = arguments.tool
    SOURCE = pathlib.Path(arguments.source)
    SAMPLES = SOURCE / "samples"
    VERSION_SHIM = arguments.version_shim
    SANITIZED = arguments.sanitized
    if shutil.which("groff") is None:
        sys.exit("groff is missing: scripts/bootstrap installs it")
    unittest.main(argv=sys.argv[:1] + rest, verbosity=2)
