#!/usr/bin/python3
"""Saves the attachment of a caretakerd DIME answer (a log collection).

Usage: dime_extract.py ANSWER OUT.zip

ANSWER is the answer as curl saved it, best with its HTTP head
(curl -i -o ANSWER ...): then a status other than 200 is reported too.
LogCreateAndFetchCollection and LogFetchCollection answer with a DIME message:
the SOAP response, then the zip. The zip is written to OUT.zip (through a
temporary file, so a broken answer leaves nothing behind) and one line tells
its size and the client folder the service named. When the answer is a SOAP
fault, its text goes to standard error and nothing is written.

Exit status: 0 saved; 1 fault, HTTP error or broken answer (one line on
standard error).
"""
import os
import struct
import sys
import xml.etree.ElementTree as ET

PROGRAM = "dime_extract"
DIME_HEAD = struct.Struct(">BBHHHI")  # version/flags, type format, lengths
COPY = 1 << 20


class AnswerError(Exception):
    pass


def pad(n):
    return (n + 3) & ~3


def read_exact(f, n):
    data = f.read(n)
    if len(data) != n:
        raise AnswerError("the DIME message ends early (cut off?)")
    return data


def read_http_head(f):
    """Skips an HTTP head saved by curl -i; returns (status, reason) or None."""
    start = f.tell()
    if f.read(5) != b"HTTP/":
        f.seek(start)
        return None
    f.seek(start)
    while True:                               # "100 Continue" heads come first
        line = f.readline()
        if not line.startswith(b"HTTP/"):
            raise AnswerError("the HTTP head is not complete")
        fields = line.decode("latin-1").strip().split(" ", 2)
        status = int(fields[1]) if len(fields) > 1 and fields[1].isdigit() else 0
        while True:
            line = f.readline()
            if not line:
                raise AnswerError("the HTTP head is not complete")
            if line in (b"\r\n", b"\n"):
                break
        if status >= 200:
            return status, fields[2] if len(fields) > 2 else ""


def fault_text(xml_bytes):
    """The fault of a SOAP envelope as one line, or None when it is no fault."""
    try:
        root = ET.fromstring(xml_bytes)
    except ET.ParseError:
        return None
    for element in root.iter():
        if element.tag.rsplit("}", 1)[-1] != "Fault":
            continue
        texts = {}
        for child in element.iter():
            name = child.tag.rsplit("}", 1)[-1]
            if name in ("faultcode", "faultstring", "Value", "Text") and name not in texts:
                texts[name] = " ".join("".join(child.itertext()).split())
        code = texts.get("faultcode") or texts.get("Value") or "fault"
        reason = texts.get("faultstring") or texts.get("Text") or "(no text)"
        return "%s: %s" % (code, reason)
    return None


def destination(options):
    """The client folder the service put into the attachment's DIME option."""
    if len(options) < 4:
        return ""
    _, length = struct.unpack_from(">HH", options)
    return options[4:4 + length].decode("utf-8", "replace")


def extract(f, out):
    """Copies the first attachment into the open file `out`, one record at a
    time; returns (envelope, attachment type, destination, size)."""
    envelope, part, attachment = bytearray(), 0, None
    chunked = False
    while True:
        head = f.read(DIME_HEAD.size)
        if not head and not chunked and part >= 2:
            raise AnswerError("the DIME message has no end record")
        if len(head) != DIME_HEAD.size:
            raise AnswerError("the DIME message ends early (cut off?)")
        flags, tnf, olen, ilen, tlen, length = DIME_HEAD.unpack(head)
        if flags >> 3 != 1:
            raise AnswerError("not a DIME message (version %d)" % (flags >> 3))
        options = read_exact(f, pad(olen))[:olen]
        read_exact(f, pad(ilen))
        rtype = read_exact(f, pad(tlen))[:tlen].decode("latin-1")
        if not chunked:                       # a new part starts
            part += 1
            if part == 2:
                attachment = [rtype, destination(options), 0]
        left = length
        while left:
            data = f.read(min(left, COPY))
            if not data:
                raise AnswerError("the DIME message ends early (cut off?)")
            left -= len(data)
            if part == 1:
                envelope += data
            elif part == 2:
                out.write(data)
                attachment[2] += len(data)
        read_exact(f, pad(length) - length)
        chunked = bool(flags & 1)
        if flags & 2:                         # the message's last record
            if chunked:
                raise AnswerError("the DIME message ends inside a chunked part")
            break
    if attachment is None:
        raise AnswerError("the DIME message holds no attachment")
    return bytes(envelope), attachment[0], attachment[1], attachment[2]


def run(answer_path, out_path):
    with open(answer_path, "rb") as f:
        http = read_http_head(f)
        body_start = f.tell()
        first = f.read(1)
        f.seek(body_start)
        if not first or first[0] >> 3 != 1:   # not DIME: a SOAP envelope, fault or not
            body = f.read()
            fault = fault_text(body)
            if fault:
                raise AnswerError("the service answered with a fault: " + fault)
            if http and http[0] != 200:
                raise AnswerError("HTTP %d %s" % http)
            raise AnswerError("the answer carries no attachment (not a DIME message)")
        if http and http[0] != 200:
            raise AnswerError("HTTP %d %s" % http)
        folder = os.path.dirname(os.path.abspath(out_path))
        temporary = os.path.join(folder, ".%s.part" % os.path.basename(out_path))
        try:
            with open(temporary, "wb") as out:
                envelope, rtype, client_path, size = extract(f, out)
            fault = fault_text(envelope)
            if fault:
                raise AnswerError("the service answered with a fault: " + fault)
            os.replace(temporary, out_path)
        finally:
            if os.path.exists(temporary):
                os.unlink(temporary)
    print("%s: %d bytes of %s%s" % (out_path, size, rtype or "data",
                                     " (the service named it %s)" % client_path if client_path else ""))


def main(argv):
    if len(argv) != 3 or argv[1].startswith("-"):
        sys.stderr.write("usage: %s ANSWER OUT.zip   (ANSWER saved with curl -i -o ANSWER)\n" % PROGRAM)
        return 1
    try:
        run(argv[1], argv[2])
    except AnswerError as e:
        sys.stderr.write("%s: %s\n" % (PROGRAM, e))
        return 1
    except OSError as e:
        sys.stderr.write("%s: %s: %s\n" % (PROGRAM, e.filename or argv[1], e.strerror or e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
