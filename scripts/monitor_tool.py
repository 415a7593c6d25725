#!/usr/bin/env python3
"""A trace-monitor tool for scripts and tests.

Connects to the program's trace monitor (trying again every few milliseconds until it listens or
--connect-seconds pass), logs in with the fixed login, sets the class-name filter "*" to --mask,
starts monitoring and writes every trace line it receives to --out (standard output by default),
one a line, acknowledging each message after --ack-delay milliseconds. It reads until the program
ends the connection, then closes its own end.

Exit status: 0 when it read to the end of the connection; 1 when the connection failed on the way
(a reset, a failed acknowledgement); 2 when it never got to monitoring (no connection in time, a
refused login, a reply missing).

    monitor_tool.py --port 15000 [--host 127.0.0.1] [--mask 7] [--ack-delay 0] [--out FILE]
                    [--started FILE] [--ready FILE] [--connect-seconds 30]

--started FILE is created when the tool begins trying to connect, --ready FILE once monitoring has
started, for a harness that waits for either (a short run may end before a tool that is still
starting gets in).
"""
import argparse
import socket
import struct
import sys
import time

HEADER = 0x65666665  # "effe"
TRAILER = 0x66656566  # "feef"
LOGIN_REQ, LOGIN_CNF = 0x1000100, 0x2000100
START_REQ, START_CNF = 0x1000200, 0x2000200
TRACE_IND, TRACE_ACK = 0x1000500, 0x2000500
NAMEFILTER_REQ, NAMEFILTER_CNF = 0x1000800, 0x2000800
LOGIN = "quarnsley"  # the monitor login is fixed in the program
REPLY_SECONDS = 10  # how long a reply to a request may take


def scramble(text):
    """The password as the tool sends it."""
    data = text.encode()
    if not data:
        return b""
    k = len(data) & 0xFF
    p = data[-1]
    out = bytearray()
    for b in data:
        p = b ^ p ^ k
        out.append(p)
    return bytes(out)


def counted(data):
    return struct.pack("<i", len(data)) + data


def telegram(code, payload=b""):
    body = struct.pack("<i", code) + payload
    return struct.pack("<ii", HEADER, len(body)) + body + struct.pack("<i", TRAILER)


class Stream:
    """Whole telegrams cut from the connection's bytes."""

    def __init__(self, sock):
        self.sock = sock
        self.data = b""

    def next(self, timeout):
        """(code, payload after the code), or None at the end of the connection or the time."""
        self.sock.settimeout(timeout)
        while True:
            if len(self.data) >= 8:
                header, length = struct.unpack_from("<ii", self.data)
                if header != HEADER or length < 4:
                    raise ConnectionError("not a monitor telegram")
                if len(self.data) >= length + 12:
                    body = self.data[8 : 8 + length]
                    self.data = self.data[length + 12 :]
                    return struct.unpack_from("<i", body)[0], body[4:]
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                return None
            self.data += chunk


def connect(host, port, seconds):
    deadline = time.monotonic() + seconds
    while True:
        try:
            sock = socket.create_connection((host, port), timeout=REPLY_SECONDS)
            # Trying a port of the automatic range on loopback while nothing listens can connect
            # the socket to itself, which would also keep the program from listening there.
            if sock.getsockname() == sock.getpeername():
                sock.close()
                raise ConnectionRefusedError("connected to itself")
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            return sock
        except OSError:
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.001)


def ask(sock, stream, request, expected):
    sock.sendall(request)
    reply = stream.next(REPLY_SECONDS)
    if reply is None or reply[0] != expected:
        raise ConnectionError("no reply 0x%x" % expected)
    return reply[1]


def main():
    parser = argparse.ArgumentParser(description="trace-monitor tool")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--mask", type=int, default=7, help="levels of the filter \"*\" (7: ERROR, WARNING, INFO)")
    parser.add_argument("--ack-delay", type=int, default=0, help="milliseconds before each acknowledgement")
    parser.add_argument("--out", help="file for the received lines (default: standard output)")
    parser.add_argument("--started", help="file created when the tool begins trying to connect")
    parser.add_argument("--ready", help="file created once monitoring has started")
    parser.add_argument("--connect-seconds", type=float, default=30.0)
    args = parser.parse_args()

    out = open(args.out, "w", encoding="utf-8", errors="replace") if args.out else sys.stdout
    if args.started:
        open(args.started, "w").close()
    sock = connect(args.host, args.port, args.connect_seconds)
    if sock is None:
        print("monitor_tool: no connection to %s:%d" % (args.host, args.port), file=sys.stderr)
        return 2
    stream = Stream(sock)
    try:
        result = ask(sock, stream, telegram(LOGIN_REQ, counted(LOGIN.encode()) + counted(scramble(LOGIN))), LOGIN_CNF)
        if struct.unpack_from("<i", result)[0] != 0:
            raise ConnectionError("login refused")
        ask(sock, stream, telegram(NAMEFILTER_REQ, counted(b"*") + struct.pack("<i", args.mask)), NAMEFILTER_CNF)
        ask(sock, stream, telegram(START_REQ), START_CNF)
    except (OSError, ConnectionError) as error:
        print("monitor_tool: %s" % error, file=sys.stderr)
        return 2
    if args.ready:
        open(args.ready, "w").close()
    status = 0
    try:
        while True:
            message = stream.next(None)
            if message is None:
                break
            code, payload = message
            if code != TRACE_IND:
                continue
            length = struct.unpack_from("<i", payload, 8)[0]
            out.write(payload[12 : 12 + length].decode("utf-8", "replace") + "\n")
            out.flush()
            if args.ack_delay > 0:
                time.sleep(args.ack_delay / 1000.0)
            sock.sendall(telegram(TRACE_ACK, struct.pack("<i", 0)))
    except (OSError, ConnectionError) as error:
        print("monitor_tool: %s" % error, file=sys.stderr)
        status = 1
    sock.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
