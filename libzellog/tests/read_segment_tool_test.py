#!/usr/bin/python3
"""Tests of the operator's log reader against a live writer process.

Usage: read_segment_tool_test.py READER WRITER
"""
import os
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

READER = WRITER = None
LINE = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d) ([0-9a-f]{8}) (\d+) "
                  r"Info \((\d+)\): writer - record (\d+) (x*)$")


def clean_env():
    env = dict(os.environ)
    for v in ("BRIXLOG", "BRIXLOGMEGS", "BRIXLOGMODULE", "BRIXSERVER"):
        env.pop(v, None)
    return env


class Writer:
    """A writer process logging into /dev/shm/NAME; stopped and unlinked on exit."""

    def __init__(self, size, count=0, pause_us=20):
        self.name = "zt_reader_%d_%d" % (os.getpid(), id(self))
        self.proc = subprocess.Popen([WRITER, "/" + self.name, str(size), str(count), str(pause_us)],
                                     stdout=subprocess.PIPE, env=clean_env())
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        assert ready and self.proc.stdout.readline() == b"ready\n", "the writer did not start"

    def wraps(self):
        with open("/dev/shm/" + self.name, "rb") as f:
            return struct.unpack("<i", f.read(28)[24:28])[0]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(10)
        self.proc.stdout.close()
        try:
            os.unlink("/dev/shm/" + self.name)
        except FileNotFoundError:
            pass


def read(*args, timeout=20):
    return subprocess.run(["/usr/bin/python3", READER] + list(args), capture_output=True,
                          timeout=timeout, text=True)


def check_records(test, lines):
    """Every line is a record the writer wrote; returns their numbers."""
    numbers = []
    for line in lines:
        m = LINE.match(line)
        test.assertIsNotNone(m, "not a record of the writer: %r" % line)
        n = int(m.group(5))
        test.assertEqual(int(m.group(3)), n, line)
        test.assertEqual(int(m.group(4)), n, line)
        test.assertEqual(len(m.group(6)), n * 13 % 200, line)
        numbers.append(n)
    return numbers


class ReadSegmentToolTest(unittest.TestCase):
    def test_hundred_reads_while_the_writer_wraps_the_ring(self):
        # A writer in a tight loop: the write offset moves during nearly every
        # copy, and the 128 KiB ring wraps thousands of times during the test.
        with Writer(131072, pause_us=0) as w:
            # A writer slowed down (a sanitized build, a busy machine) may
            # not have filled the ring yet: the reads begin once it has.
            deadline = time.time() + 20
            while w.wraps() < 1 and time.time() < deadline:
                time.sleep(0.01)
            start_wraps = w.wraps()
            for i in range(100):
                r = read(w.name)
                self.assertEqual(r.returncode, 0, "read %d: %s" % (i, r.stderr))
                self.assertEqual(r.stderr, "", "read %d" % i)
                numbers = check_records(self, r.stdout.splitlines())
                self.assertGreater(len(numbers), 20, "read %d" % i)
                # Oldest first, and none missing between the two laps.
                self.assertEqual(numbers, list(range(numbers[0], numbers[0] + len(numbers))),
                                 "read %d" % i)
            self.assertGreater(w.wraps() - start_wraps, 100, "the ring hardly wrapped")

    def test_local_time_with_microseconds(self):
        with Writer(8192, count=3, pause_us=0) as w:
            w.proc.wait(10)
            r = read("/" + w.name)
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stdout.splitlines()
            self.assertEqual(check_records(self, lines), [0, 1, 2])
            stamp = time.strptime(lines[0][:19], "%Y-%m-%dT%H:%M:%S")
            self.assertLess(abs(time.mktime(stamp) - time.time()), 60, lines[0])
            offset = time.strftime("%z")
            self.assertEqual(lines[0][26:].split(" ")[0], offset[:3] + ":" + offset[3:])
            # A copy of the segment kept as a file reads the same.
            with tempfile.TemporaryDirectory() as folder:
                copy = os.path.join(folder, "segment")
                with open("/dev/shm/" + w.name, "rb") as f, open(copy, "wb") as out:
                    out.write(f.read())
                r = read(copy)
                self.assertEqual((r.returncode, r.stdout.splitlines()), (0, lines), r.stderr)

    def test_follow_prints_each_new_record_once(self):
        with Writer(32768, count=1, pause_us=0) as w:
            w.proc.wait(10)
            follower = subprocess.Popen(["/usr/bin/python3", READER, "--follow", w.name],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            out = b""
            try:
                # A second writer continues the same ring (it adopts the segment),
                # slowly enough for the follower to keep up, over several laps.
                more = subprocess.run([WRITER, "/" + w.name, "32768", "400", "3000"],
                                      capture_output=True, env=clean_env(), timeout=30)
                self.assertEqual(more.returncode, 0)
                deadline = time.monotonic() + 10
                while b"record 399 " not in out and time.monotonic() < deadline:
                    ready, _, _ = select.select([follower.stdout], [], [], 0.5)
                    if ready:
                        out += os.read(follower.stdout.fileno(), 1 << 16)
            finally:
                follower.send_signal(signal.SIGINT)
                rest, err = follower.communicate(timeout=10)
            out += rest
            self.assertEqual(err, b"")
            # Record 0 of the first writer, then 0..399 of the second.
            self.assertEqual(check_records(self, out.decode().splitlines()), [0] + list(range(400)))
            self.assertGreater(w.wraps(), 1)

    def test_misuse_gives_one_line_and_exit_1(self):
        with tempfile.TemporaryDirectory() as folder:
            short = os.path.join(folder, "short")
            with open(short, "wb") as f:
                f.write(b"x" * 10)
            garbage = os.path.join(folder, "garbage")
            with open(garbage, "wb") as f:
                f.write(b"\1" * 8192)
            locked = os.path.join(folder, "locked")
            with open(locked, "wb") as f:
                f.write(b"\0" * 8192)
            os.chmod(locked, 0)
            cases = [
                (["NoSuchLog_%d" % os.getpid()], "no log named"),
                ([short], "is not a log segment"),
                ([garbage], "not a readable log segment"),
                ([folder + "/"], "is a folder"),
                ([], "usage:"),
                (["a", "b"], "usage:"),
            ]
            if os.geteuid() != 0:
                cases.append(([locked], "no permission"))
            for args, message in cases:
                with self.subTest(args=args):
                    r = read(*args)
                    self.assertEqual(r.returncode, 1)
                    self.assertEqual(r.stdout, "")
                    self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                    self.assertTrue(r.stderr.startswith("read_segment: "), r.stderr)
                    self.assertIn(message, r.stderr)


if __name__ == "__main__":
    READER, WRITER = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
