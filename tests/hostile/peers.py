"""What the hostile-peer drivers share: the peak and current resident memory of a process, its
CPU time, raw HTTP exchanges on loopback with a deadline, and streams that a peer sends
without end (until the other side stops taking them, a byte cap or a deadline)."""

import http.client
import json
import os
import resource
import socket
import threading
import time

from harness import SharedReader, check

# Every wait in the suite ends; a case that would need longer fails instead.
DEADLINE = 10.0


def status_kib(pid, field):
    """A "VmHWM"- or "VmRSS"-style field of /proc/PID/status, in KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def cpu_seconds(pid):
    """User and system CPU time the process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def raise_descriptor_limit(wanted):
    """Raises this process's soft limit on descriptors to `wanted` if the hard limit allows."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard) if hard != resource.RLIM_INFINITY else wanted, hard))


def connect(port, timeout=DEADLINE):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


class Response:
    """One response read from a raw socket: status, headers (lower-cased names) and body."""

    def __init__(self, status, reason, headers, body):
        self.status, self.reason, self.headers, self.body = status, reason, headers, body

    def json(self):
        return json.loads(self.body)


def read_response(reader, method="GET"):
    """The next response from `reader` (a buffered socket file), or None if the connection
    ended first. http.client reads the framing; only the file stays open across responses."""
    response = http.client.HTTPResponse(SharedReader(reader), method=method)
    try:
        response.begin()
    except (http.client.RemoteDisconnected, ConnectionResetError):
        return None
    body = response.read()
    return Response(response.status, response.reason,
                    {name.lower(): value for name, value in response.getheaders()}, body)


def ends(sock, reader=None, within=DEADLINE, most=0):
    """True when the peer closes (or resets) the connection within `within` seconds with no
    more than `most` bytes before it. With `reader`, a buffered file of `sock`, what it holds
    already counts too."""
    reader = reader or sock.makefile("rb")
    stop = time.monotonic() + within
    seen = 0
    while time.monotonic() < stop:
        sock.settimeout(max(0.01, stop - time.monotonic()))
        try:
            data = reader.read1(65536)
        except (ConnectionResetError, BrokenPipeError):
            return True
        except (socket.timeout, TimeoutError):
            return False
        if not data:
            return True
        seen += len(data)
        if seen > most:
            return False
    return False


def closed_by_peer(sock, within=DEADLINE):
    """True when the peer closes or resets the connection within `within` seconds, seen from
    the connection's TCP state without reading from it (reading would let the peer go on)."""
    closed_states = (7, 8)  # TCP_CLOSE (after a reset), TCP_CLOSE_WAIT (after a FIN)
    stop = time.monotonic() + within
    while time.monotonic() < stop:
        if sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0] in closed_states:
            return True
        time.sleep(0.05)
    return False


class Flood:
    """Sends `first`, then `more()` again and again on `sock` from a thread, until the peer
    stops taking bytes (an error, or no progress for `stall` seconds), `cap` bytes went out or
    stop() is called. `sent` counts the bytes that went out."""

    def __init__(self, sock, first, more, cap=256 << 20, stall=2.0):
        self.sock, self.first, self.more, self.cap, self.stall = sock, first, more, cap, stall
        self.sent = 0
        self.stopped = threading.Event()
        self.ended = threading.Event()
        self.error = None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        self.sock.settimeout(self.stall)
        try:
            piece = self.first
            while not self.stopped.is_set() and self.sent < self.cap:
                self.sock.sendall(piece)
                self.sent += len(piece)
                piece = self.more()
        except OSError as error:  # reset, broken pipe, or a stall
            self.error = error
        self.ended.set()

    def wait(self, within=DEADLINE):
        """True when the flood ended by itself within `within` seconds."""
        ended = self.ended.wait(within)
        self.stopped.set()
        self.thread.join(DEADLINE)
        return ended


def fetch_normally(port, label, path="/normal"):
    """A well-behaved client: one GET with http.client, which must get the server's echo."""
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=DEADLINE)
        connection.request("GET", path, headers={"X-Normal": "yes"})
        response = connection.getresponse()
        echo = json.loads(response.read())
        connection.close()
        check(response.status == 200 and echo["path"] == path,
              f"{label}: a normal client got {response.status} {echo}")
    except Exception as error:
        check(False, f"{label}: a normal client was not served: {type(error).__name__}: {error}")
