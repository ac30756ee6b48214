#!/usr/bin/env python3
"""Peak resident memory of the tool against hostile peers on 127.0.0.1.

Scenarios (goal in brackets):
  notice-flood  the relay sends NOTICE messages at full speed instead of the AUTH
                challenge for --flood-seconds; then the tool's stdin is closed and the
                connection dropped.                                      [< 100 MB]
  endless-body  --invite-policy against a server whose reply body never ends; the
                server streams until the tool gives up (or 60 s).        [< 100 MB]
  big-event     after authentication and subscriptions, one signed 60 MiB channel
                EVENT with millions of tags; then stdin is closed.       [4 x size + 30 MB]
  big-notice    after authentication and subscriptions, one NOTICE of 64 MiB, the
                largest message allowed; then stdin is closed.           [4 x size + 30 MB]

Every run's address space is capped (--cap-mib) and its time bounded (--timeout): a tool
that grows without bound ends as "aborted"/"killed" at the cap instead of taking the
machine's memory. Peak memory is the child's ru_maxrss from wait4.

Usage: bench/hostile_peers.py [--tool PATH] [--only NAME ...] [--flood-seconds N]
                              [--cap-mib N] [--timeout S]
The tool defaults to $QUARN_TOOL or build/src/quarn-vrim-listener.
Prints one line per scenario: name, peak, goal, PASS/FAIL and how the run ended.
"""
import argparse
import base64
import collections
import hashlib
import json
import os
import resource
import signal
import socket
import subprocess
import sys
import threading
import time

MIB = 1024 * 1024
MB = 1000 * 1000
MAX_MESSAGE = 64 * MIB  # the client's limit for one message, inclusive
MAX_FRAME = 16 * MIB  # and for one frame
CHANNEL = "bench"


# --- BIP-340 Schnorr signatures (secp256k1), enough to sign and check one event. ---

_P = 2**256 - 2**32 - 977
_N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
_G = (0x79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798,
      0x483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8)


def _add(a, b):
    if a is None:
        return b
    if b is None:
        return a
    if a[0] == b[0] and a[1] != b[1]:
        return None
    if a == b:
        slope = 3 * a[0] * a[0] * pow(2 * a[1], _P - 2, _P) % _P
    else:
        slope = (b[1] - a[1]) * pow(b[0] - a[0], _P - 2, _P) % _P
    x = (slope * slope - a[0] - b[0]) % _P
    return x, (slope * (a[0] - x) - a[1]) % _P


def _mul(point, scalar):
    result = None
    while scalar:
        if scalar & 1:
            result = _add(result, point)
        point = _add(point, point)
        scalar >>= 1
    return result


def _int(data):
    return int.from_bytes(data, "big")


def _bytes(value):
    return value.to_bytes(32, "big")


def _tagged_hash(tag, data):
    prefix = hashlib.sha256(tag.encode()).digest()
    return hashlib.sha256(prefix + prefix + data).digest()


def public_key(secret):
    return _bytes(_mul(_G, _int(secret))[0])


def schnorr_sign(secret, message, aux):
    d0 = _int(secret)
    point = _mul(_G, d0)
    d = d0 if point[1] % 2 == 0 else _N - d0
    t = _bytes(d ^ _int(_tagged_hash("BIP0340/aux", aux)))
    k0 = _int(_tagged_hash("BIP0340/nonce", t + _bytes(point[0]) + message)) % _N
    r = _mul(_G, k0)
    k = k0 if r[1] % 2 == 0 else _N - k0
    e = _int(_tagged_hash("BIP0340/challenge", _bytes(r[0]) + _bytes(point[0]) + message)) % _N
    return _bytes(r[0]) + _bytes((k + e * d) % _N)


def schnorr_verify(public, message, signature):
    x = _int(public)
    if x >= _P or len(signature) != 64:
        return False
    c = (pow(x, 3, _P) + 7) % _P
    y = pow(c, (_P + 1) // 4, _P)
    if y * y % _P != c:
        return False
    point = (x, y if y % 2 == 0 else _P - y)
    r, s = _int(signature[:32]), _int(signature[32:])
    if r >= _P or s >= _N:
        return False
    e = _int(_tagged_hash("BIP0340/challenge", signature[:32] + public + message)) % _N
    found = _add(_mul(_G, s), _mul(point, _N - e))
    return found is not None and found[1] % 2 == 0 and found[0] == r


def event_id(pubkey_hex, created_at, kind, tags_json, content_json):
    # The NIP-01 serialisation; the texts used here need no escapes beyond json.dumps'.
    text = '[0,"%s",%d,%d,%s,%s]' % (pubkey_hex, created_at, kind, tags_json, content_json)
    return hashlib.sha256(text.encode()).digest()


# --- A WebSocket relay side: handshake and frames (RFC 6455), blocking sockets. ---

_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def _frame_header(fin, opcode, length):
    first = (0x80 if fin else 0) | opcode
    if length < 126:
        return bytes([first, length])
    if length < 65536:
        return bytes([first, 126]) + length.to_bytes(2, "big")
    return bytes([first, 127]) + length.to_bytes(8, "big")


def text_frames(payload):
    """One text message as unmasked frames of at most MAX_FRAME bytes each."""
    view = memoryview(payload)
    pieces = []
    for at in range(0, max(len(view), 1), MAX_FRAME):
        part = view[at:at + MAX_FRAME]
        last = at + MAX_FRAME >= len(view)
        pieces.append(_frame_header(last, 0x1 if at == 0 else 0x0, len(part)))
        pieces.append(part)
    return pieces


class Listener:
    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]

    def accept(self, timeout):
        self.sock.settimeout(timeout)
        try:
            conn, _ = self.sock.accept()
        except (socket.timeout, OSError):
            return None
        conn.settimeout(None)
        return conn

    def close(self):
        self.sock.close()


def read_head(conn, deadline):
    """The request head up to the blank line (64 KiB at most), or None."""
    head = b""
    while b"\r\n\r\n" not in head:
        left = deadline - time.monotonic()
        if left <= 0 or len(head) > 65536:
            return None
        conn.settimeout(left)
        try:
            chunk = conn.recv(4096)
        except OSError:
            return None
        if not chunk:
            return None
        head += chunk
    conn.settimeout(None)
    return head


class WsConnection:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = bytearray()

    @classmethod
    def upgrade(cls, sock, timeout=10):
        head = read_head(sock, time.monotonic() + timeout)
        if head is None:
            return None
        key = None
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"sec-websocket-key":
                key = value.strip()
        if key is None:
            return None
        accept = base64.b64encode(hashlib.sha1(key + _GUID).digest())
        sock.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        connection = cls(sock)
        connection.buffer += head[head.index(b"\r\n\r\n") + 4:]
        return connection

    def send_text(self, payload):
        if isinstance(payload, str):
            payload = payload.encode()
        for piece in text_frames(payload):
            self.sock.sendall(piece)

    def _read(self, count, deadline):
        while len(self.buffer) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(1 << 16)
            except OSError:
                return None
            finally:
                self.sock.settimeout(None)
            if not chunk:
                return None
            self.buffer += chunk
        data = bytes(self.buffer[:count])
        del self.buffer[:count]
        return data

    def receive(self, timeout):
        """The next text message from the client, or None (time out, close or end)."""
        deadline = time.monotonic() + timeout
        message = b""
        while True:
            head = self._read(2, deadline)
            if head is None:
                return None
            fin, opcode, length = head[0] & 0x80, head[0] & 0x0F, head[1] & 0x7F
            if length >= 126:
                extended = self._read(2 if length == 126 else 8, deadline)
                if extended is None:
                    return None
                length = int.from_bytes(extended, "big")
            mask = self._read(4, deadline) if head[1] & 0x80 else b"\0\0\0\0"
            payload = self._read(length, deadline) if length else b""
            if mask is None or payload is None:
                return None
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            if opcode == 0x8:
                try:
                    self.sock.sendall(_frame_header(True, 0x8, len(payload[:2])) + payload[:2])
                except OSError:
                    pass
                return None
            if opcode == 0x9:
                self.sock.sendall(_frame_header(True, 0xA, len(payload)) + payload)
                continue
            if opcode in (0x0, 0x1, 0x2):
                message += payload
                if fin:
                    return message.decode("utf-8", "replace")

    def drain_until_closed(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.receive(deadline - time.monotonic()) is not None:
            pass

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


# --- The tool as a child process. ---

class Tool:
    running = []  # children not waited for yet, killed if a scenario breaks off

    def __init__(self, path, arguments, cap_bytes):
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (cap_bytes, cap_bytes))

        environment = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        self.process = subprocess.Popen([path] + arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=environment, preexec_fn=limit)
        self.lines = collections.deque(maxlen=1000)  # the first bytes of each line
        self.line_count = 0
        self.last_line = None
        self.changed = threading.Condition()
        self.stderr_tail = b""
        self.rusage = None
        self.status = None
        Tool.running.append(self)
        threading.Thread(target=self._drain_stdout, daemon=True).start()
        threading.Thread(target=self._drain_stderr, daemon=True).start()

    def _drain_stdout(self):
        head = bytearray()
        fd = self.process.stdout.fileno()
        while True:
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                break
            start = 0
            while True:
                newline = chunk.find(b"\n", start)
                end = len(chunk) if newline < 0 else newline
                if len(head) < 300:
                    head += chunk[start:min(end, start + 300 - len(head))]
                if newline < 0:
                    break
                with self.changed:
                    self.last_line = head.decode("utf-8", "replace")
                    self.lines.append(self.last_line)
                    self.line_count += 1
                    self.changed.notify_all()
                head = bytearray()
                start = newline + 1

    def _drain_stderr(self):
        fd = self.process.stderr.fileno()
        while True:
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                break
            self.stderr_tail = (self.stderr_tail + chunk)[-2000:]

    def write(self, text):
        try:
            self.process.stdin.write(text.encode())
            self.process.stdin.flush()
        except OSError:
            pass

    def close_stdin(self):
        try:
            self.process.stdin.close()
        except OSError:
            pass

    def next_line(self, timeout):
        deadline = time.monotonic() + timeout
        with self.changed:
            while not self.lines:
                left = deadline - time.monotonic()
                if left <= 0 or self.status is not None:
                    return None
                self.changed.wait(min(left, 0.2))
            return self.lines.popleft()

    def finish(self, timeout):
        """Waits for the exit (killing the child past the bound); exit status and peak KiB."""
        deadline = time.monotonic() + timeout
        killed = False
        while True:
            pid, status, usage = os.wait4(self.process.pid, os.WNOHANG)
            if pid == self.process.pid:
                break
            if time.monotonic() > deadline and not killed:
                os.kill(self.process.pid, signal.SIGKILL)
                killed = True
            time.sleep(0.01)
        self.process.returncode = os.waitstatus_to_exitcode(status)
        self.status = self.process.returncode
        self.rusage = usage
        Tool.running.remove(self)
        return self.status, usage.ru_maxrss, killed


def last_state(tool):
    """The last line's type, state and message, shortened, for the report."""
    line = tool.last_line
    if line is None:
        return "no output"
    if line.startswith('{"type":"event"'):
        return "event"
    text = line.replace('{"type":"state","state":"', "").replace('","message":"', ": ")
    return text if len(text) <= 70 else text[:67] + "..."


def ending(tool, status, killed, extra=""):
    if killed:
        how = "killed after the time bound"
    elif status is not None and status < 0:
        how = "ended by signal %d" % -status
        if b"bad_alloc" in tool.stderr_tail:
            how += " (std::bad_alloc at the address-space cap)"
    else:
        how = "exit %d" % status
    text = how + "; last line: " + last_state(tool)
    return text + ("; " + extra if extra else "")


# --- The listener against a local relay. ---

class ListenerRun:
    def __init__(self, tool_path, cap_bytes):
        self.relay = Listener()
        self.user_secret = os.urandom(32)
        configuration = {"relay_url": "ws://127.0.0.1:%d/" % self.relay.port,
                         "private_key": self.user_secret.hex(), "channel_ids": [CHANNEL], "kinds": [9]}
        self.tool = Tool(tool_path, [], cap_bytes)
        self.tool.write(json.dumps(configuration) + "\n")
        sock = self.relay.accept(10)
        self.connection = WsConnection.upgrade(sock) if sock else None
        if self.connection is None:
            raise RuntimeError("the tool did not open a WebSocket connection")

    def authenticate(self):
        """Challenge, AUTH answer, OK, the REQs and the ready line; an error text or None."""
        self.connection.send_text('["AUTH","hostile-peers-challenge"]')
        answer = self.connection.receive(20)
        if answer is None:
            return "no AUTH answer"
        event = json.loads(answer)[1]
        if not schnorr_verify(bytes.fromhex(event["pubkey"]), bytes.fromhex(event["id"]),
                              bytes.fromhex(event["sig"])):
            return "the AUTH event's signature does not verify here (bench signer broken?)"
        self.connection.send_text(json.dumps(["OK", event["id"], True, ""]))
        for _ in range(2):  # one REQ for the channel, one for direct messages
            if self.connection.receive(10) is None:
                return "missing REQ"
        ready = self.tool.next_line(10)
        if ready is None or '"ready"' not in ready:
            return "no ready line"
        return None

    def stop(self, timeout):
        self.tool.close_stdin()
        # The tool says goodbye with a Close frame once it sees the end of its input.
        self.connection.drain_until_closed(10)
        self.connection.close()
        result = self.tool.finish(timeout)
        self.relay.close()
        return result


def notice_flood(args, cap):
    run = ListenerRun(args.tool, cap)
    frame = b"".join(bytes(p) for p in text_frames(b'["NOTICE","a hostile relay says hello, again and again"]'))
    block = frame * (MIB // len(frame))
    sent = 0
    stop_at = time.monotonic() + args.flood_seconds
    try:
        while time.monotonic() < stop_at:
            run.connection.sock.sendall(block)
            sent += len(block)
    except OSError:
        pass
    # Stop first, so that the failed cycle ends the run rather than a reconnection.
    run.tool.close_stdin()
    time.sleep(0.3)
    run.connection.close()
    status, peak, killed = run.tool.finish(args.timeout)
    run.relay.close()
    messages = sent // len(frame)
    return peak, 100 * MB, ending(run.tool, status, killed, "%.1f million NOTICEs in %d s"
                                  % (messages / 1e6, args.flood_seconds))


def one_message_after_ready(args, cap, build, expected, what):
    """Authentication and subscriptions, then one message from `build()` (its bytes and a
    note); the goal is 4 x its size + 30 MB and the note says whether the tool wrote the
    line that starts with `expected`."""
    run = ListenerRun(args.tool, cap)
    failure = run.authenticate()
    if failure:
        run.stop(args.timeout)
        return None, None, failure
    message, note = build()
    size = len(message)
    run.connection.send_text(message)
    del message
    line = run.tool.next_line(args.timeout)
    written = line is not None and line.startswith(expected)
    status, peak, killed = run.stop(args.timeout)
    return peak, 4 * size + 30 * MB, ending(run.tool, status, killed,
                                            "%s %s%s" % (what, "written" if written else "NOT written", note))


def big_event(args, cap):
    def build():
        author = os.urandom(32)
        pubkey = public_key(author).hex()
        created_at = int(time.time())
        target = 60 * MIB
        skeleton = ('["EVENT","quarn-public:%s",{"id":"%s","pubkey":"%s","created_at":%d,"kind":9,"tags":%s,'
                    '"content":%s,"sig":"%s"}]')
        plain = len(skeleton % (CHANNEL, "0" * 64, pubkey, created_at, '[["h","%s"]]' % CHANNEL, '""', "0" * 128))
        tag = ',["t","x"]'
        count = (target - plain) // len(tag)
        tags = '[["h","%s"]' % CHANNEL + tag * count + "]"
        content = json.dumps("c" * (target - plain - count * len(tag)))
        digest = event_id(pubkey, created_at, 9, tags, content)
        signature = schnorr_sign(author, digest, os.urandom(32))
        message = (skeleton % (CHANNEL, digest.hex(), pubkey, created_at, tags, content, signature.hex())).encode()
        assert len(message) == target
        return message, " (%d tags)" % (count + 1)

    return one_message_after_ready(args, cap, build, '{"type":"event"', "event line")


def big_notice(args, cap):
    def build():
        prefix, suffix = b'["NOTICE","', b'"]'
        return prefix + b"n" * (MAX_MESSAGE - len(prefix) - len(suffix)) + suffix, ""

    return one_message_after_ready(args, cap, build, '{"type":"state","state":"notice"', "notice line")


def endless_body(args, cap):
    server = Listener()
    streamed = [0]

    def serve():
        sock = server.accept(20)
        if sock is None:
            return
        if read_head(sock, time.monotonic() + 10) is not None:
            opening = b'{"policy":{"terms_markdown":"'
            chunk = b"a" * MIB
            framed = b"%x\r\n" % len(chunk) + chunk + b"\r\n"
            stop_at = time.monotonic() + 60
            try:
                sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             b"Transfer-Encoding: chunked\r\n\r\n" + b"%x\r\n%s\r\n" % (len(opening), opening))
                while time.monotonic() < stop_at:
                    sock.sendall(framed)
                    streamed[0] += len(chunk)
            except OSError:
                pass
        sock.close()

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    tool = Tool(args.tool, ["--invite-policy"], cap)
    tool.write(json.dumps({"relay_url": "http://127.0.0.1:%d" % server.port}))
    tool.close_stdin()
    status, peak, killed = tool.finish(args.timeout)
    thread.join(5)
    server.close()
    return peak, 100 * MB, ending(tool, status, killed, "%.0f MiB streamed" % (streamed[0] / MIB))


SCENARIOS = {
    "notice-flood": notice_flood,
    "endless-body": endless_body,
    "big-event": big_event,
    "big-notice": big_notice,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--tool", default=os.environ.get("QUARN_TOOL", os.path.join(root, "build/src/quarn-vrim-listener")))
    parser.add_argument("--only", nargs="+", choices=sorted(SCENARIOS), default=list(SCENARIOS))
    parser.add_argument("--flood-seconds", type=int, default=10, help="length of the NOTICE flood (below 20)")
    parser.add_argument("--cap-mib", type=int, default=4096, help="address-space cap of the tool")
    parser.add_argument("--timeout", type=float, default=90, help="bound on each wait for the tool")
    args = parser.parse_args()
    if not os.access(args.tool, os.X_OK):
        sys.exit("no tool at %s (build it first)" % args.tool)

    failed = False
    for name in args.only:
        try:
            peak_kib, goal, note = SCENARIOS[name](args, args.cap_mib * MIB)
        except Exception as error:  # a peer step that went wrong; the child must not outlive it
            peak_kib, goal, note = None, None, "%s: %s" % (type(error).__name__, error)
            for tool in list(Tool.running):
                tool.finish(0)
        if peak_kib is None:
            print("%-13s  could not run: %s" % (name, note), flush=True)
            failed = True
            continue
        peak = peak_kib * 1024
        verdict = "PASS" if peak <= goal else "FAIL"
        failed |= verdict == "FAIL"
        print("%-13s  peak %7.1f MiB  goal <= %6.1f MiB  %s  (%s)" % (name, peak / MIB, goal / MIB, verdict, note),
              flush=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
