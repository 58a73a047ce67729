#!/usr/bin/env python3
"""Runs kelo-phr-inspect on the samples and on generated streams and checks what it prints.

Usage: test_inspect.py TOOL SAMPLES-DIR
"""

import json
import math
import pathlib
import subprocess
import sys
import unittest

TOOL = ""
SAMPLES = pathlib.Path()


def run(*args, stdin=b""):
    """The tool's exit status, standard output and standard error."""
    done = subprocess.run([TOOL, *args], input=stdin, capture_output=True, timeout=30, check=False)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def run_json(stream, *args):
    """The tool's exit status, parsed --json output and standard error, for bytes on stdin."""
    status, out, err = run("--json", *args, stdin=stream)
    return status, json.loads(out), err


def names(message):
    return [header["name"] for header in message["headers"]]


def head_names(head):
    """The header names of a raw head, in the order of its lines."""
    lines = head.split(b"\r\n\r\n", 1)[0].split(b"\r\n")[1:]
    return [line.split(b":", 1)[0].decode() for line in lines]


PIPELINED = (b"GET /a HTTP/1.1\r\nHost: h\r\n\r\n"
             b"POST /b HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
             b"POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
             b"3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n"
             b"GET /d HTTP/1.0\r\n\r\n")


class Samples(unittest.TestCase):
    def test_every_sample_gives_json_that_json_tool_accepts(self):
        for sample in sorted(SAMPLES.glob("*.http")):
            with self.subTest(sample=sample.name):
                _, out, _ = run("--json", str(sample))
                checked = subprocess.run([sys.executable, "-m", "json.tool"], input=out.encode(),
                                         capture_output=True, check=False)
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
        self.assertIn("  body        42 bytes, chunked, 2 calls of Decode and phr_parse_headers\n",
                      out)
        self.assertIn("  preview     " + b"abcdefghijklmnop".hex().upper() + " ...\n", out)
        self.assertIn("    X-Checksum  5f2b9c1e\n", out)
        _, [message], _ = run_json((SAMPLES / "chunked-response.http").read_bytes())
        self.assertEqual(message["framing"], "chunked")
        self.assertEqual([t["name"] for t in message["trailers"]], ["Expires", "X-Checksum"])

    def test_malformed_sample_names_message_and_byte(self):
        status, out, err = run("--json", str(SAMPLES / "malformed-request.http"))
        self.assertEqual(status, 1)
        [failure] = json.loads(out)
        self.assertEqual((failure["index"], failure["offset"], failure["error"]),
                         (1, 0, "malformed"))
        self.assertIn("message 1, request at byte 0: malformed", err)


class Streams(unittest.TestCase):
    def test_arrival_in_pieces_gives_the_same_messages_and_counts_the_calls(self):
        _, whole, _ = run_json(PIPELINED)
        for step in (1, 2, 7, 40, 10000):
            with self.subTest(step=step):
                status, pieces, _ = run_json(PIPELINED, "--arrive", str(step))
                self.assertEqual(status, 0)
                for a, b in zip(whole, pieces):
                    self.assertEqual(a["headers"], b["headers"])
                    self.assertEqual((a["bodyLength"], a["bodyPreview"], a["trailers"]),
                                     (b["bodyLength"], b["bodyPreview"], b["trailers"]))
                for message in pieces:
                    # One call per read from the first read that reaches into the head up to
                    # the read that completes it; the last read may be short.
                    start, end = message["offset"], message["offset"] + message["headLength"]
                    last = min(math.ceil(end / step), math.ceil(len(PIPELINED) / step))
                    self.assertEqual(message["headCalls"], last - start // step)
        self.assertEqual([m["headCalls"] for m in whole], [1, 1, 1, 1])

    def test_arrive_takes_its_count_as_the_next_argument_or_after_an_equals_sign(self):
        _, apart, _ = run_json(PIPELINED, "--arrive", "7")
        status, joined, _ = run_json(PIPELINED, "--arrive=7")
        self.assertEqual(status, 0)
        self.assertEqual(joined, apart)
        # The count took effect: delivered 7 bytes at a time, heads take more than one call.
        self.assertNotEqual([m["headCalls"] for m in joined], [1, 1, 1, 1])

    def test_bodies_by_their_framing(self):
        cases = [
            (b"GET / HTTP/1.1\r\n\r\n", "request", "none", b""),
            (b"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "request", "content-length",
             b"abc"),
            (b"POST / HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\nabc", "request", "content-length",
             b"abc"),
            (b"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n",
             "request", "chunked", b"z"),
            (b"HTTP/1.1 200 OK\r\n\r\nto the end", "response", "until-close", b"to the end"),
            (b"HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", "response", "none", b""),
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\nok\r\n0\r\n\r\n",
             "response", "chunked", b"ok"),
        ]
        for stream, kind, framing, body in cases:
            with self.subTest(stream=stream):
                status, [message], _ = run_json(stream)
                self.assertEqual(status, 0)
                self.assertEqual((message["kind"], message["framing"], message["bodyLength"],
                                  message["bodyPreview"]),
                                 (kind, framing, len(body), body.hex().upper()))

    def test_normalise_lower_cases_and_sorts_after_the_pseudo_headers(self):
        stream = (b"GET / HTTP/1.1\r\nX-Trace: 1\r\n  two\r\nAccept: 3\r\nx-trace: 4\r\n\r\n")
        _, [plain], _ = run_json(stream)
        self.assertEqual([(h["name"], h["value"]) for h in plain["headers"]],
                         [(":method", "GET"), (":path", "/"), ("X-Trace", "1"), ("X-Trace", "  two"),
                          ("Accept", "3"), ("x-trace", "4")])
        _, [normal], _ = run_json(stream, "--normalise")
        self.assertEqual([(h["name"], h["value"]) for h in normal["headers"]],
                         [(":method", "GET"), (":path", "/"), ("accept", "3"), ("x-trace", "1"),
                          ("x-trace", "  two"), ("x-trace", "4")])

    def test_bytes_that_are_not_utf8_are_escaped_recoverably(self):
        value = b"caf\xc3\xa9 \xff\xfe \xed\xa0\x80 \xc0\xaf \\ \" \t end"
        stream = b"GET / HTTP/1.1\r\nX-Raw: " + value + b"\r\n\r\n"
        status, out, _ = run("--json", stdin=stream)
        self.assertEqual(status, 0)
        self.assertTrue(out.isascii() or "é" in out)
        [message] = json.loads(out)
        got = message["headers"][2]["value"].encode("utf-8", "surrogateescape")
        self.assertEqual(got, value)
        _, table, _ = run(stdin=stream)
        self.assertIn("café \\xFF\\xFE \\xED\\xA0\\x80 \\xC0\\xAF \\\\ \" \\x09 end", table)

    def test_failures_name_message_and_byte_and_keep_what_came_before(self):
        first = b"GET /ok HTTP/1.1\r\n\r\n"
        cases = [
            (b"GET / HTTP/1.1\r\nHost: a\r\n", "cut short", "head"),
            (b"GET / HT\x01P/1.1\r\n\r\n", "malformed", "head"),
            (b"POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc", "cut short", "body"),
            (b"POST / HTTP/1.1\r\nContent-Length: 1, 2\r\n\r\nabc", "malformed", "Content-Length"),
            (b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", "cut short",
             "chunked body"),
            (b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "malformed",
             "chunked body"),
            # The chunked coding's line ends are CRLF exactly.
            (b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\nok\n0\n\n", "malformed",
             "chunked body"),
            (b"G(E)T / HTTP/1.1\r\n\r\n", "malformed", "head"),
            (b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-A: 1\r\n", "cut short",
             "trailer"),
            (b"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "malformed",
             "Transfer-Encoding"),
        ]
        for bad, problem, part in cases:
            for step in ("1", "1000"):
                with self.subTest(bad=bad, step=step):
                    status, out, err = run("--json", "--arrive", step, stdin=first + bad)
                    self.assertEqual(status, 1)
                    ok, failure = json.loads(out)
                    self.assertEqual(ok["startLine"], "GET /ok HTTP/1.1")
                    self.assertEqual((failure["index"], failure["offset"], failure["error"]),
                                     (2, len(first), problem))
                    self.assertIn(f"message 2, request at byte {len(first)}: {problem}: ", err)
                    self.assertIn(part, failure["detail"])
                    status, table, _ = run(stdin=first + bad)
                    self.assertEqual(status, 1)
                    self.assertIn("start line  GET /ok HTTP/1.1", table)

    def test_forced_kind_overrides_detection(self):
        response = b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
        request = b"GET / HTTP/1.1\r\n\r\n"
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

    def test_usage_errors(self):
        for args in (["--arrive", "0"], ["--arrive"], ["--arrive", "-3"], ["--arrive="],
                     ["--arrive=0"], ["--arrive=x"], ["--bogus"], ["/nonexistent/file.http"]):
            with self.subTest(args=args):
                self.assertEqual(run(*args)[0], 2)


if __name__ == "__main__":
    TOOL, SAMPLES = sys.argv[1], pathlib.Path(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
