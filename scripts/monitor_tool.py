#!/usr/bin/env python3
"""A trace-monitor tool for scripts and tests.

Connects to the program's trace monitor (trying again every few milliseconds until it listens or
--connect-seconds pass), logs in with the fixed login, sets the class-name filter "*" to --mask,
starts monitoring and writes every trace line it receives to --out (standard output by default),
one a line, acknowledging each message after --ack-delay milliseconds. It reads until the program
ends the connection, then closes its own end.

A tool receives only the lines the program hands on once the tool's start of monitoring came
through: a job that is over before that (a batch job against an adapter on the same machine often takes 20 to 60 ms)
leaves the tool fewer lines, or none. The log file of the run (SaveMsg=1 in Trace.ini) holds them
all.

Every end but a whole watch (status 0) is named in one line on standard error, beginning
"monitor_tool: ". Exit status:
  0  it watched to the end of the connection, which the program ended (every line it was sent
     once monitoring began, the last one included)
  1  it watched, but not to the end: the connection failed (a reset, an acknowledgement that could
     not be sent, bytes that are no monitor telegram), or a signal stopped it; lines after the
     ones written are missing
  2  it never watched, and wrote no line: nothing listened within --connect-seconds, the
     --stop-trying file was there before it connected (already before its first try, or made while
     it tried), the program ended the connection before
     monitoring began (its run was over first), the login was refused, a reply did not come within
     10 s, the peer is no trace monitor, or a signal stopped it before monitoring began
  3  it could not do its own part: its arguments are wrong, --out, --started or --ready cannot be
     created, or the received lines cannot be written

    monitor_tool.py --port 15000 [--host 127.0.0.1] [--mask 7] [--ack-delay 0] [--out FILE]
                    [--started FILE] [--ready FILE] [--stop-trying FILE] [--connect-seconds 30]

--started FILE is created when the tool begins trying to connect, --ready FILE once monitoring has
started, for a harness that waits for either (a short run may end before a tool that is still
starting gets in). Once --stop-trying FILE exists, a tool that has not connected yet tries no more
(a harness creates it when its run has ended, instead of the tool trying on for --connect-seconds);
a tool that is connected already reads on to the end. SIGINT, SIGTERM and SIGHUP (unless ignored,
as under nohup) stop the tool with status 1 or 2 as above.
"""
import argparse
import os
import signal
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
MAX_TELEGRAM = 64 << 20  # bytes: a trace line is far shorter; a longer telegram is no monitor's

# Exit statuses (see above).
WATCHED_TO_THE_END = 0
WATCHED_PART = 1
NOT_WATCHED = 2
OWN_TROUBLE = 3


class Ended(Exception):
    """The tool ends with exit status `status`, naming why in `text`."""

    def __init__(self, status, text):
        super().__init__(text)
        self.status = status
        self.text = text


class NoMonitor(Exception):
    """The peer sent bytes that are no monitor telegram."""


class ConnectionEnded(Exception):
    """The program ended the connection."""


class Stopped(Exception):
    """A terminating signal came."""

    def __init__(self, signum):
        super().__init__(signum)
        self.name = signal.Signals(signum).name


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
        """(code, payload after the code); None when nothing whole came within timeout seconds.

        Raises ConnectionEnded at the end of the connection, NoMonitor for bytes that are no
        telegram, OSError when the connection fails."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            if len(self.data) >= 8:
                header, length = struct.unpack_from("<ii", self.data)
                if header != HEADER or length < 4 or length > MAX_TELEGRAM:
                    raise NoMonitor()
                if len(self.data) >= length + 12:
                    body = self.data[8 : 8 + length]
                    self.data = self.data[length + 12 :]
                    return struct.unpack_from("<i", body)[0], body[4:]
            if deadline is not None:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.sock.settimeout(left)
            else:
                self.sock.settimeout(None)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                raise ConnectionEnded()
            self.data += chunk


class Tool:
    """The connection to the monitor and what was received on it."""

    def __init__(self, args, out):
        self.args = args
        self.out = out
        self.where = "%s:%d" % (args.host, args.port)
        self.sock = None
        self.stream = None
        self.lines = 0

    def ended_early(self, text):
        """The end before monitoring began: a session that monitored for a tool before may have
        sent lines already."""
        if self.lines == 0:
            return Ended(NOT_WATCHED, text + ": no lines received")
        return self.ended_part(text)

    def ended_part(self, text):
        return Ended(WATCHED_PART, "%s, after %d lines: the lines after them are missing" % (text, self.lines))

    def stop_file_there(self):
        return bool(self.args.stop_trying) and os.path.exists(self.args.stop_trying)

    def connect(self, stop_before):
        """stop_before: the --stop-trying file was there before the tool began (a file there
        before the first try tells nothing of a run: none may ever have come)."""
        deadline = time.monotonic() + self.args.connect_seconds
        while True:
            try:
                sock = socket.create_connection((self.args.host, self.args.port), timeout=REPLY_SECONDS)
                # Trying a port of the automatic range on loopback while nothing listens can
                # connect the socket to itself, which would also keep the program from listening
                # there.
                if sock.getsockname() == sock.getpeername():
                    sock.close()
                    raise ConnectionRefusedError("connected to itself")
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                self.sock = sock
                self.stream = Stream(sock)
                return
            except OSError:
                if stop_before:
                    raise Ended(
                        NOT_WATCHED,
                        "%s was there before the first try, and nothing listened at %s: no more tries to "
                        "connect (no run was watched): no lines received" % (self.args.stop_trying, self.where),
                    )
                if self.stop_file_there():
                    raise Ended(
                        NOT_WATCHED,
                        "%s is there: no more tries to connect to %s (the run was over before the tool got "
                        "in): no lines received" % (self.args.stop_trying, self.where),
                    )
                if time.monotonic() >= deadline:
                    raise Ended(
                        NOT_WATCHED,
                        "no connection to %s within %g s: nothing listened there (no run with the "
                        "monitor on at that port, or its run was already over)" % (self.where, self.args.connect_seconds),
                    )
                time.sleep(0.001)

    def take_line(self, payload):
        """Writes the trace line of a trace telegram and acknowledges it."""
        if len(payload) < 12:
            raise NoMonitor()
        length = struct.unpack_from("<i", payload, 8)[0]
        try:
            self.out.write(payload[12 : 12 + length].decode("utf-8", "replace") + "\n")
            self.out.flush()
        except OSError as error:
            if self.out is sys.stdout:
                # Python's own flush of standard output at the exit would fail again.
                os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            raise Ended(OWN_TROUBLE, "the received lines cannot be written: %s" % reason(error))
        self.lines += 1
        if self.args.ack_delay > 0:
            time.sleep(self.args.ack_delay / 1000.0)
        self.sock.sendall(telegram(TRACE_ACK, struct.pack("<i", 0)))

    def ask(self, what, request, expected):
        """The payload of the reply to request. Trace messages that come first (a session that
        monitored for a tool before may send them at once) are taken as while monitoring."""
        self.sock.sendall(request)
        deadline = time.monotonic() + REPLY_SECONDS
        while True:
            reply = self.stream.next(max(0.0, deadline - time.monotonic()))
            if reply is None:
                raise self.ended_early("no answer to the %s from %s within %d s" % (what, self.where, REPLY_SECONDS))
            if reply[0] == expected:
                return reply[1]
            if reply[0] == TRACE_IND:
                self.take_line(reply[1])

    def start_monitoring(self):
        result = self.ask("login", telegram(LOGIN_REQ, counted(LOGIN.encode()) + counted(scramble(LOGIN))), LOGIN_CNF)
        code = struct.unpack_from("<i", result)[0] if len(result) >= 4 else -1
        if code != 0:
            raise Ended(NOT_WATCHED, "%s refused the login (result %d)" % (self.where, code))
        self.ask("class-name filter", telegram(NAMEFILTER_REQ, counted(b"*") + struct.pack("<i", self.args.mask)), NAMEFILTER_CNF)
        self.ask("start of monitoring", telegram(START_REQ), START_CNF)

    def read_to_the_end(self):
        while True:
            try:
                code, payload = self.stream.next(None)
            except ConnectionEnded:
                return
            if code == TRACE_IND:
                self.take_line(payload)


def reason(error):
    """The words of an OSError without its number."""
    return error.strerror or str(error) or type(error).__name__


def make_file(path):
    try:
        open(path, "w").close()
    except OSError as error:
        raise Ended(OWN_TROUBLE, "cannot create %s: %s" % (path, reason(error)))


def on_signal(signum, frame):
    raise Stopped(signum)


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Ended(OWN_TROUBLE, "%s (see --help)" % message)


def run(argv):
    parser = Parser(description="trace-monitor tool")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--mask", type=int, default=7, help="levels of the filter \"*\" (7: ERROR, WARNING, INFO)")
    parser.add_argument("--ack-delay", type=int, default=0, help="milliseconds before each acknowledgement")
    parser.add_argument("--out", help="file for the received lines (default: standard output)")
    parser.add_argument("--started", help="file created when the tool begins trying to connect")
    parser.add_argument("--ready", help="file created once monitoring has started")
    parser.add_argument("--connect-seconds", type=float, default=30.0)
    parser.add_argument("--stop-trying", help="once this file exists, a tool not connected yet tries no more")
    args = parser.parse_args(argv)

    out = sys.stdout
    out.reconfigure(errors="replace")
    if args.out:
        try:
            out = open(args.out, "w", encoding="utf-8", errors="replace")
        except OSError as error:
            raise Ended(OWN_TROUBLE, "cannot write %s: %s" % (args.out, reason(error)))
    tool = Tool(args, out)
    # A signal is named by the step it came in: from the start answer on, the tool watches (the
    # "ready" file is made after that, so a signal once it exists is one while monitoring).
    monitoring = False
    try:
        try:
            try:
                # Looked at before the started file is made: a harness that makes the stop file once
                # it sees that one has made it while the tool tried, however soon.
                stop_before = tool.stop_file_there()
                if args.started:
                    make_file(args.started)
                tool.connect(stop_before)
                tool.start_monitoring()
            except ConnectionEnded:
                raise tool.ended_early("%s ended the connection before monitoring began" % tool.where)
            except NoMonitor:
                raise tool.ended_early("%s sent bytes that are no trace-monitor telegram" % tool.where)
            except OSError as error:
                raise tool.ended_early(
                    "the connection to %s failed before monitoring began (%s)" % (tool.where, reason(error)))
            monitoring = True
            try:
                if args.ready:
                    make_file(args.ready)
                tool.read_to_the_end()
            except NoMonitor:
                raise tool.ended_part("%s sent bytes that are no trace-monitor telegram" % tool.where)
            except OSError as error:
                raise tool.ended_part(
                    "the connection to %s failed while monitoring (%s)" % (tool.where, reason(error)))
        except Stopped as stop:
            if monitoring:
                raise tool.ended_part("stopped by %s while monitoring" % stop.name)
            raise tool.ended_early("stopped by %s before monitoring began" % stop.name)
    finally:
        if tool.sock is not None:
            tool.sock.close()
        if out is not sys.stdout:
            out.close()
    return WATCHED_TO_THE_END


def main():
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        # A tool started under nohup keeps ignoring hangups.
        if signal.getsignal(signum) != signal.SIG_IGN:
            signal.signal(signum, on_signal)
    try:
        return run(sys.argv[1:])
    except Ended as end:
        print("monitor_tool: %s" % end.text, file=sys.stderr)
        return end.status
    except Stopped as stop:
        # Between the steps above, where nothing is received any more.
        print("monitor_tool: stopped by %s" % stop.name, file=sys.stderr)
        return WATCHED_PART


if __name__ == "__main__":
    sys.exit(main())
