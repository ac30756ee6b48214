#!/usr/bin/env python3
"""Peak memory of --send-with-files when the attachment grows while it is read.

Writes a file (111 MiB by default), starts the tool on it under `/usr/bin/time -v` with a
fake relay on 127.0.0.1, and as soon as the tool has the file open another process appends
to it until it holds 2.5 GiB. The tool must refuse the file ("output attachment is not a
regular file or exceeds 500 MB"), send nothing, and stay below the bound in memory:
its peak resident memory is reported against the goal of 560 MiB.

Usage: bench/growing_attachment.py [--tool PATH] [--start-mib N] [--grow-to-mib N]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from upload_memory import MIB, Relay, environment_without_proxies, make_file, send_with_files_input  # noqa: E402

GOAL_MIB = 560


def tool_pid(time_process):
    """The tool's pid: the only child of /usr/bin/time."""
    while time_process.poll() is None:
        try:
            with open("/proc/%d/task/%d/children" % (time_process.pid, time_process.pid)) as children:
                found = children.read().split()
            if found:
                return int(found[0])
        except OSError:
            pass
        time.sleep(0.0005)
    return None


def wait_until_open(pid, path, time_process):
    """Returns once the tool holds `path` open (or has ended)."""
    while time_process.poll() is None:
        try:
            for fd in os.listdir("/proc/%d/fd" % pid):
                if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == path:
                    return True
        except OSError:
            pass
    return False


def append(path, total):
    block = b"\x5a" * (8 * MIB)
    with open(path, "ab") as out:
        size = out.tell()
        while size < total:
            piece = block[: min(len(block), total - size)]
            out.write(piece)
            size += len(piece)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--tool", default=os.environ.get("QUARN_TOOL", os.path.join(root, "build/src/quarn-vrim-listener")))
    parser.add_argument("--start-mib", type=int, default=111)
    parser.add_argument("--grow-to-mib", type=int, default=2560)
    args = parser.parse_args()

    relay = Relay()
    threading.Thread(target=relay.serve_forever, daemon=True).start()
    with tempfile.TemporaryDirectory(prefix="quarn-bench-") as directory:
        path = os.path.join(directory, "growing.bin")
        make_file(path, args.start_mib * MIB)
        timed = subprocess.Popen(["/usr/bin/time", "-v", args.tool, "--send-with-files"], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment_without_proxies())
        pid = tool_pid(timed)
        timed.stdin.write(send_with_files_input(relay, path))
        timed.stdin.close()
        opened = pid is not None and wait_until_open(pid, path, timed)
        size_at_open = os.path.getsize(path)
        if opened:
            append(path, args.grow_to_mib * MIB)
        out = timed.stdout.read().decode()
        err = timed.stderr.read().decode()
        timed.wait()
        final_size = os.path.getsize(path)
    relay.shutdown()

    peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", err)
    peak_mib = int(peak.group(1)) / 1024 if peak else float("nan")
    print("file size at open    %.1f MiB, grown to %.1f MiB" % (size_at_open / MIB, final_size / MIB))
    print("tool output          %s" % out.strip())
    print("requests received    %d" % len(relay.upload_heads))
    print("peak resident memory %.1f MiB; goal < %d MiB: %s"
          % (peak_mib, GOAL_MIB, "met" if peak_mib < GOAL_MIB else "NOT met"))


if __name__ == "__main__":
    main()
