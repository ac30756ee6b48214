#!/usr/bin/env python3
"""Peak memory and hashing rate of --send-with-files with one large attachment.

Uploads one file (400 MiB by default) to a fake relay on 127.0.0.1 and reports:
  - the tool's peak resident memory, against the goal 1.1 x file size + 30 MB
    (the file is held in memory once);
  - the tool's read-and-hash rate, against `sha256sum` of the same file and against
    OpenSSL's in-cache SHA-256 rate (`openssl speed`, 16 KiB blocks), all in the same run
    (goal: at least as fast as `sha256sum`). The tool's figure is the time from its start until the upload
    request reaches the relay: the whole file has been read and hashed by then, and the
    request is only sent after that. It includes process start and signing, so it slightly
    understates the rate.

Usage: bench/upload_memory.py [--tool PATH] [--size-mib N] [--runs N]
The tool defaults to $QUARN_TOOL or build/src/quarn-vrim-listener; build it in Release.
"""
import argparse
import hashlib
import http.server
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1024 * 1024


class Relay(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), RelayHandler)
        self.upload_heads = []  # monotonic time at which each upload request's head arrived
        self.lock = threading.Lock()

    @property
    def base(self):
        return "http://127.0.0.1:%d" % self.server_address[1]


class RelayHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_PUT(self):
        arrived = time.monotonic()
        with self.server.lock:
            self.server.upload_heads.append(arrived)
        remaining = int(self.headers.get("Content-Length", "0"))
        digest = hashlib.sha256()
        size = remaining
        while remaining:
            chunk = self.rfile.read(min(remaining, 4 * MIB))
            if not chunk:
                break
            digest.update(chunk)
            remaining -= len(chunk)
        hex_digest = digest.hexdigest()
        self.reply(200, {"url": "%s/blob/%s" % (self.server.base, hex_digest), "sha256": hex_digest,
                         "size": size, "type": self.headers.get("Content-Type", "")})

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.reply(200, {"ok": True})


def make_file(path, size):
    block = os.urandom(MIB)
    with open(path, "wb") as out:
        written = 0
        while written < size:
            piece = block[: min(MIB, size - written)]
            out.write(piece)
            written += len(piece)


def send_with_files_input(relay, path):
    """A --send-with-files record for one attachment, with a fresh key, as bytes."""
    return json.dumps({
        "relay_url": relay.base, "private_key": os.urandom(32).hex(),
        "channel_id": "3f2a1c4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b", "content": "benchmark", "files": [path],
        "mentions": []}).encode()


def environment_without_proxies():
    return {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}


def run_tool(tool, relay, path):
    heads_before = len(relay.upload_heads)
    started = time.monotonic()
    done = subprocess.run([tool, "--send-with-files"], input=send_with_files_input(relay, path), capture_output=True,
                          env=environment_without_proxies(), timeout=600)
    if done.returncode != 0 or len(relay.upload_heads) != heads_before + 1:
        sys.exit("tool failed: %r %r" % (done.stdout, done.stderr))
    return relay.upload_heads[heads_before] - started


def time_sha256sum(path):
    started = time.monotonic()
    subprocess.run(["sha256sum", path], check=True, capture_output=True)
    return time.monotonic() - started


def openssl_rates():
    """OpenSSL's SHA-256 rate on 16 KiB blocks that stay in the cache, in bytes per second:
    per CPU second (the hash's own speed) and per elapsed second (what a loaded machine gives)."""
    rates = []
    for extra in ([], ["-elapsed"]):
        done = subprocess.run(["openssl", "speed", "-mr", *extra, "-evp", "sha256", "-bytes", "16384", "-seconds", "1"],
                              check=True, capture_output=True, text=True)
        final = [line for line in done.stdout.splitlines() if line.startswith("+F:")]
        rates.append(float(final[-1].split(":")[-1]))
    return rates


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--tool", default=os.environ.get("QUARN_TOOL", os.path.join(root, "build/src/quarn-vrim-listener")))
    parser.add_argument("--size-mib", type=int, default=400)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    size = args.size_mib * MIB
    relay = Relay()
    threading.Thread(target=relay.serve_forever, daemon=True).start()
    with tempfile.TemporaryDirectory(prefix="quarn-bench-") as directory:
        path = os.path.join(directory, "attachment.bin")
        make_file(path, size)
        time_sha256sum(path)  # both sides read from the page cache

        tool_times, sum_times = [], []
        for _ in range(args.runs):
            tool_times.append(run_tool(args.tool, relay, path))
            sum_times.append(time_sha256sum(path))
        openssl_cpu, openssl_elapsed = openssl_rates()
        # ru_maxrss of waited-for children: the largest is the tool's (sha256sum stays small).
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
    relay.shutdown()

    goal = 1.1 * size + 30 * 1000 * 1000
    tool_rate = size / statistics.median(tool_times) / MIB
    sum_rate = size / statistics.median(sum_times) / MIB
    print("file size            %d bytes (%d MiB)" % (size, args.size_mib))
    print("peak resident memory %.1f MiB (%.3f x file size); goal <= %.1f MiB: %s"
          % (peak / MIB, peak / size, goal / MIB, "met" if peak <= goal else "NOT met"))
    print("tool read+hash       %.0f MiB/s (median of %d, %s s)"
          % (tool_rate, args.runs, ", ".join("%.3f" % t for t in tool_times)))
    print("sha256sum            %.0f MiB/s (median of %d, %s s)"
          % (sum_rate, args.runs, ", ".join("%.3f" % t for t in sum_times)))
    print("openssl sha256       %.0f MiB/s per CPU second, %.0f MiB/s elapsed (in cache, 16 KiB blocks)"
          % (openssl_cpu / MIB, openssl_elapsed / MIB))
    print("tool / sha256sum     %.2f x; goal >= 1: %s"
          % (tool_rate / sum_rate, "met" if tool_rate >= sum_rate else "NOT met"))
    print("tool / openssl       %.2f x of the per-CPU-second rate" % (tool_rate * MIB / openssl_cpu))


if __name__ == "__main__":
    main()
