#!/usr/bin/python3
"""Tests of scripts/dime_extract.py on DIME answers shaped like the service's:
the SOAP response as one record, then the zip in chunked records.

Usage: dime_extract_test.py SCRIPT
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

SCRIPT = None
RESPONSE = (b'<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope '
            b'xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
            b'xmlns:zel="http://www.zel.com/zelmaintenance.xsd"><SOAP-ENV:Body>'
            b'<zel:LogFetchCollectionResponse><LogFile href="cid:{1}"/></zel:LogFetchCollectionResponse>'
            b'</SOAP-ENV:Body></SOAP-ENV:Envelope>')
FAULT = (b'<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope '
         b'xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>'
         b'<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>'
         b'zelmaintenance::ServiceService::LogFetch() could not find requested logfile.'
         b'</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>')


def pad(data):
    return data + b"\0" * (-len(data) % 4)


def record(payload, first, last_chunk, message_begin, message_end, rtype=b"", rid=b"", options=b""):
    flags = 1 << 3
    if message_begin:
        flags |= 4
    if message_end:
        flags |= 2
    if not last_chunk:
        flags |= 1
    tnf = (0x20 if rtype.startswith(b"application") else 0x10) if first else 0
    return (struct.pack(">BBHHHI", flags, tnf, len(options), len(rid), len(rtype), len(payload)) +
            pad(options) + pad(rid) + pad(rtype) + pad(payload))


def dime(attachment, chunk=2048, destination=b"/home/me/gathered_logs_h_20260101-120000.zip"):
    out = io.BytesIO()
    out.write(record(RESPONSE, True, True, True, False,
                     rtype=b"http://schemas.xmlsoap.org/soap/envelope/"))
    option = struct.pack(">HH", 0, len(destination)) + destination
    chunks = [attachment[i:i + chunk] for i in range(0, len(attachment), chunk)] or [b""]
    for n, piece in enumerate(chunks):
        first, last = n == 0, n == len(chunks) - 1
        out.write(record(piece, first, last, False, last,
                         rtype=b"application/zip" if first else b"", rid=b"{1}" if first else b"",
                         options=option if first else b""))
    return out.getvalue()


def http(status, body, content_type=b"application/dime"):
    return (b"HTTP/1.1 %d %s\r\nServer: gSOAP/2.8\r\nContent-Type: %s\r\nConnection: close\r\n\r\n" % (
        status, b"OK" if status == 200 else b"Internal Server Error", content_type) + body)


def a_zip(files=3, size=5000):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(files):
            z.writestr("log%d.txt" % i, ("line %d\n" % i) * (size // 7))
    return buffer.getvalue()


class DimeExtractTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.answer = os.path.join(self.folder.name, "answer.dime")
        self.out = os.path.join(self.folder.name, "collection.zip")

    def tearDown(self):
        self.folder.cleanup()

    def run_on(self, answer):
        with open(self.answer, "wb") as f:
            f.write(answer)
        return subprocess.run(["/usr/bin/python3", SCRIPT, self.answer, self.out],
                              capture_output=True, text=True, timeout=60)

    def test_saves_the_attachment(self):
        payload = a_zip()
        for name, answer in (("with the HTTP head", http(200, dime(payload))),
                             ("after 100 Continue", b"HTTP/1.1 100 Continue\r\n\r\n" + http(200, dime(payload))),
                             ("body only", dime(payload)),
                             ("one record", dime(payload, chunk=len(payload)))):
            with self.subTest(name):
                r = self.run_on(answer)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(self.out, "rb") as f:
                    self.assertEqual(f.read(), payload)
                self.assertIsNone(zipfile.ZipFile(self.out).testzip())
                self.assertIn("%d bytes of application/zip" % len(payload), r.stdout)
                self.assertIn("/home/me/gathered_logs_h_20260101-120000.zip", r.stdout)
                os.unlink(self.out)

    def test_fault_prints_its_text(self):
        for name, answer in (("HTTP 500", http(500, FAULT, b"text/xml; charset=utf-8")),
                             ("body only", FAULT)):
            with self.subTest(name):
                r = self.run_on(answer)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertIn("SOAP-ENV:Server: zelmaintenance::ServiceService::LogFetch() could not "
                              "find requested logfile.", r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                self.assertFalse(os.path.exists(self.out))

    def test_broken_answers_leave_nothing(self):
        whole = dime(a_zip())
        cases = [("cut short", http(200, whole[:len(whole) // 2]), "ends early"),
                 ("HTTP error without fault", http(503, b"busy", b"text/plain"), "HTTP 503"),
                 ("no DIME, no fault", http(200, RESPONSE, b"text/xml"), "no attachment"),
                 ("empty", b"", "no attachment"),
                 ("only the SOAP part", dime(a_zip())[:len(record(RESPONSE, True, True, True, False,
                   rtype=b"http://schemas.xmlsoap.org/soap/envelope/"))], "ends early")]
        for name, answer, message in cases:
            with self.subTest(name):
                r = self.run_on(answer)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(self.out))
                self.assertEqual(os.listdir(self.folder.name), ["answer.dime"])

    def test_large_answer_is_read_in_linear_time(self):
        # 64 MiB in 2 KiB records, as the service sends it: a quadratic join
        # would take minutes.
        payload = os.urandom(1 << 20) * 64
        answer = http(200, dime(payload))
        start = time.monotonic()
        r = self.run_on(answer)
        elapsed = time.monotonic() - start
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.path.getsize(self.out), len(payload))
        self.assertLess(elapsed, 20)


if __name__ == "__main__":
    SCRIPT = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
