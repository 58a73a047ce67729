"""What the integration drivers share: collecting failures, the server's byte-per-code-point
text, and running named checks one after the other."""

import sys

FAILURES = []


def check(holds, what):
    if not holds:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


def as_bytes(text):
    # The examples write each byte as one code point from U+0000 to U+00FF.
    return text.encode("latin-1")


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
