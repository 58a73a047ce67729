#!/usr/bin/env python3
"""Reads the same streams of requests, and of responses, with the library's readers (the
framing reader) and with llhttp in its default strict mode (the llhttp reader), and compares
what each made of every stream: the verdict (a clean end, a close, a tunnel, a stream cut
short, or an error), the number of messages read, and each message's method and target, or
status and reason, header fields, trailer fields, body bytes and the byte where its body
ends.

The request streams are framing_peer.py's, which Node.js reads there, and more on what the
readers check beyond framing: a lone LF in a head, Host, trailer sections, chunk extensions
and sizes, the limits, pipelining. The response streams, read by the response reader and by
llhttp in its response mode, each come with the methods of the requests they answer
(HEAD and CONNECT matter): interim responses, 101, tunnels, 204 and 304, bodies until the
close, framing faults, status lines. Field values are compared as RFC 9110 section 5.5 defines
them, without the blanks at their ends, and a folded line as the space RFC 9112 section 5.2
lets a recipient put in its place: llhttp keeps trailing blanks and joins folds, the parser
drops the one and keeps the other apart (fields()).

The framing reader also reads each stream 1 and 7 bytes at a time, and must print what it
printed for the whole stream. The number of messages compared counts interim responses as
messages of their own, as llhttp does.

Every disagreement must be listed in DISAGREEMENTS with the reason why the library's answer is
the right one; a listed disagreement that is gone fails the test too.

Usage: llhttp_peer.py FRAMING-READER LLHTTP-READER LLHTTP-VERSION"""

import collections
import json
import re
import subprocess
import sys

from framing_peer import AFTER, CHUNKED, DISAGREEMENTS as NODE_REASONS, STREAMS as FRAMING_STREAMS
from framing_peer import TE_CHUNKED, post, request
from harness import check, judge, main_exit

BIG = 8 * 1024 * 1024

READER_STREAMS = {
    # A lone LF in a head.
    "lone LF ending a header line": b"GET / HTTP/1.1\r\nHost: a\nX-A: b\r\n\r\n" + AFTER,
    "lone LF inside a value before a length":
        post(b"X-A: b\nContent-Length: 5", body=b"hello"),
    "lone LF ending the head": b"GET / HTTP/1.1\r\nHost: a\r\n\n" + AFTER,
    "lone LF ending the request line": b"GET / HTTP/1.1\nHost: a\r\n\r\n" + AFTER,
    "CR alone in a head": b"GET / HTTP/1.1\r\nHost: a\rX-A: b\r\n\r\n" + AFTER,

    # Host.
    "Host missing": b"GET / HTTP/1.1\r\n\r\n" + AFTER,
    "Host missing on HTTP/1.0": b"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + AFTER,
    "Host twice": request(b"GET / HTTP/1.1", b"Host: b"),
    "Host twice, the same": request(b"GET / HTTP/1.1", b"Host: a"),
    "Host empty": b"GET / HTTP/1.1\r\nHost:\r\n\r\n" + AFTER,
    "Host empty, absolute-form target": b"GET http://a/ HTTP/1.1\r\nHost:\r\n\r\n" + AFTER,
    "Host a path": b"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n" + AFTER,
    "Host a list": b"GET / HTTP/1.1\r\nHost: a, b\r\n\r\n" + AFTER,
    "Host with user information": b"GET / HTTP/1.1\r\nHost: u@a\r\n\r\n" + AFTER,
    "Host with a port": b"GET / HTTP/1.1\r\nHost: a.example:8080\r\n\r\n" + AFTER,
    "Host with a bad port": b"GET / HTTP/1.1\r\nHost: a:80x\r\n\r\n" + AFTER,
    "Host an IPv6 literal": b"GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n" + AFTER,

    # Trailer sections.
    "trailers, two fields": post(TE_CHUNKED, body=b"5\r\nhello\r\n0\r\nA: 1\r\nB: 2\r\n\r\n"),
    "trailer with Content-Length": post(TE_CHUNKED,
                                        body=b"5\r\nhello\r\n0\r\nContent-Length: 5\r\n\r\n"),
    "trailer with Transfer-Encoding":
        post(TE_CHUNKED, body=b"5\r\nhello\r\n0\r\nTransfer-Encoding: chunked\r\n\r\n"),
    "trailer with Host": post(TE_CHUNKED, body=b"5\r\nhello\r\n0\r\nHost: b\r\n\r\n"),
    "trailer line ending in a lone LF": post(TE_CHUNKED, body=b"5\r\nhello\r\n0\r\nA: 1\n\r\n"),
    "trailer section ending in a lone LF": post(TE_CHUNKED, body=b"5\r\nhello\r\n0\r\n\n"),
    "control byte in a trailer value": post(TE_CHUNKED,
                                            body=b"5\r\nhello\r\n0\r\nA: 1\x01\r\n\r\n"),
    "trailer section cut short": post(TE_CHUNKED, body=b"5\r\nhello\r\n0\r\nA: 1\r\n", after=b""),

    # Chunk extensions and sizes.
    "chunk extension without a value": post(TE_CHUNKED, body=b"5;a\r\nhello\r\n0\r\n\r\n"),
    "chunk extension quoted": post(TE_CHUNKED, body=b'5;a="b; c"\r\nhello\r\n0\r\n\r\n'),
    "chunk extensions, several": post(TE_CHUNKED, body=b"5;a=1;b;c=2\r\nhello\r\n0\r\n\r\n"),
    "chunk size of 16 digits": post(TE_CHUNKED, body=b"0000000000000005\r\nhello\r\n0\r\n\r\n"),
    "chunk size of 17 digits": post(TE_CHUNKED, body=b"00000000000000005\r\nhello\r\n0\r\n\r\n"),
    "chunk data followed by a lone LF": post(TE_CHUNKED, body=b"5\r\nhello\n0\r\n\r\n"),
    "chunk size in upper case": post(TE_CHUNKED, body=b"A\r\nhellohello\r\n0\r\n\r\n"),

    # The limits, each one byte over.
    "head over 16 KiB": request(b"GET / HTTP/1.1", b"X-Long: " + b"a" * (16 * 1024)),
    "65 header lines": request(b"GET / HTTP/1.1", *[b"X-%d: a" % n for n in range(64)]),
    "64 header lines": request(b"GET / HTTP/1.1", *[b"X-%d: a" % n for n in range(63)]),
    "Content-Length over 8 MiB": post(b"Content-Length: %d" % (BIG + 1), body=b"hello",
                                      after=b""),
    "chunk size over 8 MiB": post(TE_CHUNKED, body=b"%x\r\nhello" % (BIG + 1), after=b""),
    "chunk line over 4 KiB": post(TE_CHUNKED, body=b"5;a=" + b"b" * 4096 + b"\r\nhello\r\n0\r\n\r\n"),
    "trailer section over 16 KiB":
        post(TE_CHUNKED, body=b"5\r\nhello\r\n0\r\nA: " + b"a" * (16 * 1024) + b"\r\n\r\n"),

    # Pipelining.
    "pipelined: length, chunked, none":
        post(b"Content-Length: 5", body=b"hello",
             after=post(TE_CHUNKED, body=CHUNKED, after=request(b"GET /3 HTTP/1.1"))),
    "pipelined with an empty line between":
        request(b"GET /1 HTTP/1.1", after=b"\r\n" + request(b"GET /2 HTTP/1.1", after=b"")),
    "pipelined after an HTTP/1.0 keep-alive":
        request(b"GET /1 HTTP/1.0", b"Connection: keep-alive", after=request(b"GET /2 HTTP/1.1")),
    "empty line of a lone LF before the request": b"\n" + request(b"GET / HTTP/1.1"),
    "two empty lines before the request": b"\r\n\r\n" + request(b"GET / HTTP/1.1"),
    "close, then empty lines": request(b"GET / HTTP/1.1", b"Connection: close", after=b"\r\n"),
    "a request cut in its head": b"GET / HTTP/1.1\r\nHost: a\r\n",
}

STREAMS = {**FRAMING_STREAMS, **READER_STREAMS}


def response(start, *headers, body=b"", after=b""):
    """A response head, then `body`, then `after`."""
    return b"\r\n".join([start] + list(headers)) + b"\r\n\r\n" + body + after


OK = b"HTTP/1.1 200 OK"
NEXT = response(b"HTTP/1.1 200 OK", b"Content-Length: 4", body=b"next")

# Response streams: name -> (the methods of the requests they answer, in turn, the last one
# repeating; the stream).
RESPONSE_STREAMS = {
    "response: length": ("GET", response(OK, b"Content-Length: 5", body=b"hello", after=NEXT)),
    "response: chunked with trailers":
        ("GET", response(OK, TE_CHUNKED, body=b"5\r\nhello\r\n0\r\nA: 1\r\n\r\n", after=NEXT)),
    "response: until close": ("GET", response(OK, body=b"all the rest")),
    "response: until close, gzip": ("GET", response(OK, b"Transfer-Encoding: gzip", body=b"rest")),
    "response: chunked, gzip is until close":
        ("GET", response(OK, b"Transfer-Encoding: chunked, gzip", body=b"rest")),
    "response to HEAD with a length":
        ("HEAD,GET", response(OK, b"Content-Length: 100", after=NEXT)),
    "response to HEAD, chunked": ("HEAD,GET", response(OK, TE_CHUNKED, after=NEXT)),
    "204 with a length": ("GET", response(b"HTTP/1.1 204 No Content", b"Content-Length: 5",
                                          after=NEXT)),
    "304 with a length": ("GET", response(b"HTTP/1.1 304 Not Modified", b"Content-Length: 5",
                                          after=NEXT)),
    "100 Continue, then 200":
        ("GET", response(b"HTTP/1.1 100 Continue", after=NEXT)),
    "103 Early Hints, then 200":
        ("GET", response(b"HTTP/1.1 103 Early Hints", b"Link: </a.css>; rel=preload",
                         after=NEXT)),
    "two interim responses": ("GET", response(b"HTTP/1.1 100 Continue",
                                              after=response(b"HTTP/1.1 102 Processing",
                                                             after=NEXT))),
    "101 Switching Protocols":
        ("GET", response(b"HTTP/1.1 101 Switching Protocols", b"Connection: upgrade",
                         b"Upgrade: websocket", after=b"\x81\x05hello")),
    "200 to CONNECT": ("CONNECT", response(OK, after=b"\x16\x03\x01 tunnel bytes")),
    "407 to CONNECT with a body":
        ("CONNECT", response(b"HTTP/1.1 407 Proxy Authentication Required",
                             b"Content-Length: 4", body=b"auth", after=NEXT)),
    "HTTP/1.0 keep-alive": ("GET", response(b"HTTP/1.0 200 OK", b"Connection: keep-alive",
                                            b"Content-Length: 2", body=b"ok", after=NEXT)),
    "HTTP/1.0 closes": ("GET", response(b"HTTP/1.0 200 OK", b"Content-Length: 2", body=b"ok",
                                        after=NEXT)),
    "close, then more bytes": ("GET", response(OK, b"Connection: close", b"Content-Length: 2",
                                               body=b"ok", after=NEXT)),
    "response: both framing headers":
        ("GET", response(OK, b"Content-Length: 5", TE_CHUNKED, body=b"0\r\n\r\n", after=NEXT)),
    "response: lengths 5 and 6": ("GET", response(OK, b"Content-Length: 5", b"Content-Length: 6",
                                                  body=b"hello!", after=NEXT)),
    "response: length 5, 5": ("GET", response(OK, b"Content-Length: 5, 5", body=b"hello",
                                              after=NEXT)),
    "response: bad length": ("GET", response(OK, b"Content-Length: 5x", body=b"hello")),
    "response: lone LF in the status line":
        ("GET", b"HTTP/1.1 200 OK\nContent-Length: 2\r\n\r\nok" + NEXT),
    "response: lone LF ending a header":
        ("GET", b"HTTP/1.1 200 OK\r\nContent-Length: 2\nX: y\r\n\r\nok" + NEXT),
    "response: empty line between responses":
        ("GET", response(OK, b"Content-Length: 2", body=b"ok", after=b"\r\n" + NEXT)),
    "status of two digits": ("GET", response(b"HTTP/1.1 20 OK", b"Content-Length: 0")),
    "status line without a reason": ("GET", response(b"HTTP/1.1 200", b"Content-Length: 0",
                                                     after=NEXT)),
    "status line with an empty reason": ("GET", response(b"HTTP/1.1 200 ", b"Content-Length: 0",
                                                         after=NEXT)),
    "reason with bytes from 0x80 up": ("GET", response(b"HTTP/1.1 200 \xc3\xa9t\xc3\xa9",
                                                       b"Content-Length: 0", after=NEXT)),
    "response: trailer with Content-Length":
        ("GET", response(OK, TE_CHUNKED, body=b"1\r\nx\r\n0\r\nContent-Length: 1\r\n\r\n",
                         after=NEXT)),
    "response: cut in its body": ("GET", response(OK, b"Content-Length: 10", body=b"short")),
    "response: HTTP/2.0 status line": ("GET", response(b"HTTP/2.0 200 OK", b"Content-Length: 0")),
    "response: folded header": ("GET", response(OK, b"X-A: a", b" b", b"Content-Length: 0",
                                                after=NEXT)),
    "response: folded length": ("GET", response(OK, b"Content-Length: 2", b" 2", body=b"ok")),
}

LONE_LF = ("RFC 9112 section 2.2 lets a recipient take a lone LF as a line end, but a front "
           "server that keeps it inside the value reads another head (a published smuggling "
           "pair): the reader refuses a lone LF anywhere in a head, as llhttp does inside the "
           "header lines; llhttp 8.1 reads")
LIMIT = ("a limit of the reader's (README, 'Reading messages'), refused at its exact byte whatever "
         "the portions; llhttp's C parser has no such limit and leaves it to its caller (Node "
         "checks heads of 16 KiB)")
HOST = ("RFC 9112 section 3.2: a server MUST answer 400 to an HTTP/1.1 request without Host, with "
        "more than one Host line, or with a Host value that is not uri-host [ \":\" port ]; "
        "llhttp does not look at Host")
FRAMING_IN_TRAILER = ("RFC 9110 section 6.5.1: a trailer field that frames or routes the message "
                      "cannot be processed after the content, and a front server merging "
                      "trailers into the head would frame another message; Node refuses it on "
                      "top of llhttp")

NO_CONTENT = ("RFC 9112 section 6.3, rule 1: a 1xx, 204 or 304 response ends with its head, "
              "whatever its header fields say; llhttp 8.1 reads the Content-Length as a body and "
              "takes the next response for it")
FOLDED = ("RFC 9112 section 5.2: a server must reject a request with a folded line (400) or "
          "replace each fold with a space; the reader refuses every fold in a request, since a "
          "hop that trims the blank and reads the line as a field of its own (' Content-Length: "
          "34') frames another message; llhttp 8.1 joins the fold to the field before it")

# The framing-peer streams on which llhttp 8.1 differs as Node's parser does, for the reasons
# given there.
SHARED_WITH_NODE = [
    "blanks after the coding", "chunked with a trailing comma",
    "blanks after the length", "CONNECT with framing headers", "Upgrade of no element",
    "both, the coding empty", "lengths 5 and 5", "length 5, 5", "length 5 with an empty element",
    "empty coding", "Transfer-Encoding on HTTP/1.0", "blank before a chunk extension",
    "CONNECT in origin-form", "CONNECT in absolute-form", "CONNECT with userinfo",
    "CONNECT with a path", "CONNECT with an empty port", "CONNECT to port 0",
]

# Each disagreement, and why the library's answer is the right one.
DISAGREEMENTS = {
    **{name: NODE_REASONS[name] for name in SHARED_WITH_NODE},
    "length 2^63 - 1, body cut short": LIMIT + "; refused as soon as the head is read",
    "length 2^63":
        "RFC 9110 section 8.6 has recipients guard against integer overflow in a length, and "
        "RFC 9112 section 6.3 makes an invalid Content-Length a 400: the largest length is "
        "2^63 - 1, the largest a signed 64-bit offset holds; llhttp waits for 2^63 bytes",
    "folded Connection": FOLDED,
    "folded Upgrade": FOLDED,
    "fold of another header": FOLDED,
    "fold that reads like a Content-Length": FOLDED,
    "lone LF ending the head": LONE_LF + " this one",
    "lone LF ending the request line": LONE_LF + " this one",
    "empty line of a lone LF before the request":
        "RFC 9112 section 2.2 asks a server to ignore an empty line (CRLF) before a request line; "
        "the reader takes CRLF only there, as in the rest of the head, so that a lone LF means "
        "the same everywhere in a head",
    "Host missing": HOST,
    "Host twice": HOST,
    "Host twice, the same": HOST,
    "Host empty": HOST + " (an empty value is allowed only with an absolute-form target)",
    "Host a path": HOST,
    "Host a list": HOST,
    "Host with user information": HOST + " (RFC 9110 section 4.2.4: no userinfo in http URIs)",
    "Host with a bad port": HOST,
    "trailer with Content-Length": FRAMING_IN_TRAILER,
    "trailer with Host": FRAMING_IN_TRAILER,
    "trailer section ending in a lone LF":
        "RFC 9112 section 7.1: the chunked body ends in CRLF, and the reader reads every line of "
        "the body by that grammar; a lone LF there is the smuggling pair of the head again, two "
        "hops ending the body at different bytes",
    "chunk extensions, several":
        "RFC 9112 section 7.1.1: chunk-ext = *( BWS \";\" BWS chunk-ext-name [ BWS \"=\" BWS "
        "chunk-ext-val ] ), so a name without a value may stand before another extension; "
        "llhttp 8.1 refuses ';b;'",
    "chunk size of 17 digits":
        "RFC 9112 section 7.1 has recipients guard against overflow in chunk-size (1*HEXDIG); "
        "the decoder takes at most 16 digits, as many as a 64-bit size has, leading zeros "
        "included, a bound like the chunk-line limit that no sender comes near",
    "204 with a length": NO_CONTENT,
    "304 with a length": NO_CONTENT,
    "response: length 5, 5": NODE_REASONS["length 5, 5"],
    "response: lone LF in the status line": LONE_LF + " this one",
    "status of two digits":
        "RFC 9112 section 4 and RFC 9110 section 15: status-code = 3DIGIT; llhttp 8.1 reads '20'",
    "status line without a reason":
        "RFC 9112 section 4: status-line = HTTP-version SP status-code SP [ reason-phrase ], and "
        "a server must send the SP even when the reason is empty; the parser holds the status "
        "line to that grammar, where llhttp 8.1 lets the SP go",
    "response: HTTP/2.0 status line":
        "RFC 9112 section 2.3: the readers read HTTP/1.x, and a major version they do not "
        "implement is no HTTP/1.x message (HTTP/2 has no status line at all); llhttp 8.1 reads "
        "it and frames it as a body until the close",
    "response: trailer with Content-Length": FRAMING_IN_TRAILER,
    "head over 16 KiB": LIMIT,
    "65 header lines": "a head of more than 64 lines is refused, as too many header lines "
                       "(431), whatever they hold: " + LIMIT,
    "Content-Length over 8 MiB": LIMIT + "; refused as soon as the head is read, without "
                                         "waiting for the body",
    "chunk size over 8 MiB": LIMIT + "; refused as soon as the size line is read",
    "chunk line over 4 KiB": LIMIT,
    "trailer section over 16 KiB": LIMIT,
}


def run(command, stream):
    result = subprocess.run(command, input=stream, capture_output=True, timeout=30)
    check(result.returncode == 0,
          f"{command[0]} failed: {result.stderr.decode(errors='replace')}")
    return result.stdout.decode()


def verdict(end):
    """The kind of end, in words both readers share."""
    if end in ("complete", "closed", "tunnel"):
        return end
    return "incomplete" if end.startswith("incomplete") else "error"


def fields(pairs):
    """Fields as RFC 9110 section 5.5 defines their values, blanks at the ends dropped, and a
    folded line (a field without a name in the parser's record) joined to the field before
    it as the one space RFC 9112 section 5.2 allows; so that llhttp's joined folds compare, a
    run of blanks inside a value counts as one space."""
    joined = []
    for name, value in pairs:
        value = bytes.fromhex(value)
        if not name and joined:
            joined[-1][1] += b" " + value
        else:
            joined.append([bytes.fromhex(name).lower(), value])
    return [(name, re.sub(rb"[ \t]+", b" ", value).strip(b" ")) for name, value in joined]


def message(m):
    start = {key: str(m[key]).lower() for key in ("method", "target", "status", "reason")
             if key in m}
    return {**start, "headers": fields(m["headers"]), "trailers": fields(m["trailers"]),
            "body": m["body"].lower(), "bodyEnd": m["bodyEnd"]}


def compare(library, peer):
    """Whether the two readings of a stream disagree, and a line that says what each made
    of it."""
    said = (f"library: {len(library['messages'])} messages, {library['end']}; "
            f"llhttp: {len(peer['messages'])} messages, {peer['end']}")
    differ = verdict(library["end"]) != verdict(peer["end"])
    ours = [message(m) for m in library["messages"]]
    theirs = [message(m) for m in peer["messages"]]
    if len(ours) != len(theirs):
        differ = True
    for index, (a, b) in enumerate(zip(ours, theirs)):
        parts = [key for key in a if a[key] != b[key]]
        if parts:
            differ = True
            said += f"; message {index + 1} differs in {', '.join(parts)}"
    return differ, said


def main():
    framing_reader, llhttp_reader, version = sys.argv[1:4]
    print(f"peer: llhttp {version}, default (strict) settings, the whole stream at once",
          flush=True)
    check(version.startswith("8."), f"the differential is against llhttp 8, not {version}")
    verdicts = collections.Counter()
    cases = [(name, [], stream) for name, stream in STREAMS.items()]
    cases += [(name, ["--responses", methods], stream)
              for name, (methods, stream) in RESPONSE_STREAMS.items()]
    for name, mode, stream in cases:
        whole = run([framing_reader, *mode], stream)
        for arrive in ("1", "7"):
            check(run([framing_reader, *mode, "--arrive", arrive], stream) == whole,
                  f"{name}: read {arrive} bytes at a time, the reader reads otherwise")
        differ, said = compare(json.loads(whole), json.loads(run([llhttp_reader, *mode], stream)))
        verdicts[judge(name, differ, said, DISAGREEMENTS.get(name))] += 1
    for name in DISAGREEMENTS:
        check(name in STREAMS or name in RESPONSE_STREAMS, f"{name}: listed, but no such stream")
    print(f"llhttp-peer: {len(cases)} streams, {verdicts['agree']} agree, "
          f"{verdicts['listed']} listed disagreements",
          flush=True)
    main_exit()


if __name__ == "__main__":
    main()
