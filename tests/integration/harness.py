"""What the integration drivers share: collecting failures, judging a comparison with a peer,
the bytes the examples' JSON strings hold, running named checks one after the other, and
reading one response after another from a connection with http.client."""

import sys

FAILURES = []


def check(holds, what):
    if not holds:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


def judge(name, differ, said, reason):
    """Prints what the library and a peer made of the stream `name` and holds it to the list
    of disagreements: `reason` is the listed reason, None when the stream is not listed. An
    agreement must not be listed, a disagreement must be. Returns "agree", "listed" or
    "unlisted"."""
    if not differ:
        print(f"agree     {name}: {said}")
        check(reason is None, f"{name}: listed as a disagreement, but both agree")
        return "agree"
    if reason:
        print(f"disagree  {name}: {said}\n          the library is right: {reason}")
        return "listed"
    print(f"DISAGREE  {name}: {said}")
    check(False, f"{name}: a disagreement that is neither mended nor listed")
    return "unlisted"


def as_bytes(text):
    # The examples write valid UTF-8 as it is and every other byte 0xHH as the lone surrogate
    # U+DCHH, which surrogateescape turns back into the byte.
    return text.encode("utf-8", "surrogateescape")


def run_all(tests):
    """Runs each (name, function) in turn, reports each, and exits 1 if anything failed."""
    for name, test in tests:
        before = len(FAILURES)
        try:
            test()
        except Exception as error:  # a client or server that fails is a failure of its own
            check(False, f"{name}: {type(error).__name__}: {error}")
        print(f"{name}: {'ok' if len(FAILURES) == before else 'FAILED'}", flush=True)


def main_exit():
    sys.exit(1 if FAILURES else 0)


class SharedReader:
    """What http.client.HTTPResponse takes for a socket, made of one buffered reader of the
    connection (`sock.makefile("rb")`), so that every response on the connection reads from
    that reader and closing one leaves it open."""

    def __init__(self, reader):
        self.reader = reader

    def makefile(self, *args, **kwargs):
        return self

    def close(self):
        pass

    def __getattr__(self, name):
        return getattr(self.reader, name)
