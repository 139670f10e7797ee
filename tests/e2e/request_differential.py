#!/usr/bin/python3
"""A differential run of the service's request reader against an independent
reading from the standards, on random requests. Run on purpose, as root; not
part of any ctest label.

Usage: request_differential.py [--seed S] [--count N] [--seconds T]
                               [--jobs J] [--out FILE] [--binary PATH]
       request_differential.py --seed S --index I [--dump]

Each request (request_differential_generator.py) is a LogFetchCollection
whose CommandID holds random text, in a random encoding, framing and head.
It goes to the real caretakerd, in mount and network namespaces of its own
as the end-to-end cases run it, from an address of its own; LogStatus from
that address then shows what the service stored. The reference
(request_differential_reference.py) reads the same bytes from RFC 9112,
RFC 9110, RFC 7303, MIME, XML 1.0 with expat and SOAP. Every request where
the two disagree is written to FILE as a JSON line (seed, index, what each
side read, the bytes in base64) and counted in the summary; `--seed S
--index I` replays one of them and prints both readings, `--dump` without
the service (no root needed).

Line ends kept as sent, the one disagreement the service means (KNOWN,
README), is listed as known; the exit status is 0 when no other
disagreement was found, 1 when one was, 77 when not run as root."""
import argparse
import base64
import collections
import concurrent.futures
import json
import os
import random
import re
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

import e2e_support as support
from e2e_front_cases import exchange, http_post, status_of
from e2e_job_cases import dechunk
from e2e_request_cases import OWN_NAMESPACES, declared_namespaces
from e2e_support import ENVELOPE, Program, prepare_namespace
import request_differential_reference as reference
from request_differential_generator import make_request, odd_tags

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
SKIPPED = 77
# Requests per start of the program: its job table (10,000 jobs) never evicts.
ROUND = 2000
# The summary's order: what breaks answers or stores what was not sent first.
CATEGORIES = ["the program ended", "no answer", "answer not well-formed", "LogStatus answer not well-formed",
              "answer declares a foreign namespace", "LogStatus answer declares a foreign namespace",
              "forbidden character stored", "more than one job stored", "stored text differs",
              "stored what the reference refuses", "head RFC 9112 refuses, served", "refused what the reference stores",
              "head RFC 9112 allows, refused", "WSDL not served", "WSDL served to another target",
              "answer in another SOAP version", "refusal kind differs"]
# The WSDL's root, after its declaration and comments.
WSDL_ROOT = re.compile(rb"\A(?:<\?xml[^>]*\?>|<!--.*?-->|\s)*<definitions[\s>]", re.S)
ENVELOPES = {(reference.SOAP11, "Envelope"), (reference.SOAP12, "Envelope")}
XML_FORBIDDEN = re.compile("[^\t\n\r\x20-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]")


def address(index):
    """A source address of its own for each request of a round."""
    n = index % (250 * 250 * 250)
    return "127.%d.%d.%d" % (1 + n // 62500, 1 + n // 250 % 250, 1 + n % 250)


def final_answer(reply):
    """(status, head in lower case, body) of the answer after any interim 1xx."""
    while True:
        head, blank, rest = reply.partition(b"\r\n\r\n")
        status = status_of(head)
        if not blank or not 100 <= status < 200:
            break
        reply = rest
    body = rest if blank else b""
    if b"transfer-encoding: chunked" in head.lower():
        try:
            body = dechunk(body)
        except (ValueError, IndexError):
            pass
    return status, head.lower(), body


class Observation:
    """What the service answered and stored."""

    def __init__(self):
        self.status = 0
        self.kind = None  # none, bare, served, fault, mismatch, wsdl, other
        self.fault = ""
        self.soap_version = None
        self.jobs = []
        self.problems = []  # (category, key)

    def describe(self):
        return "HTTP %d, %s%s; stored %r%s" % (
            self.status, self.kind, " (%s)" % self.fault if self.fault else "", self.jobs,
            "; " + "; ".join("%s: %s" % p for p in self.problems) if self.problems else "")


def read_answer(body, observation, what):
    """The root of an XML answer, checked for what every answer must be."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        observation.problems.append(("%s not well-formed" % what, str(e).split(":")[0]))
        return None
    foreign = declared_namespaces(body) - OWN_NAMESPACES
    if foreign:
        observation.problems.append(("%s declares a foreign namespace" % what, sorted(foreign)[0][:60]))
    return root


def observe(data, source):
    observation = Observation()
    reply, _ = exchange(data, source=source, half_close=True)
    observation.status, head, body = final_answer(reply)
    if not reply:
        observation.kind = "none"
    elif not body.strip():
        observation.kind = "bare" if observation.status >= 400 else "other"
    elif b"xml" not in head.partition(b"content-type:")[2].split(b"\r\n")[0]:
        observation.kind = "other"
    elif observation.status == 200 and WSDL_ROOT.match(body):
        # Not an answer of ours: it declares the namespaces a WSDL needs.
        observation.kind = "wsdl"
    else:
        root = read_answer(body, observation, "answer")
        if root is None:
            observation.kind = "fault"
        else:
            observation.soap_version = 2 if root.tag.startswith("{%s}" % reference.SOAP12) else 1
            code = " ".join(e.text or "" for e in root.iter() if e.tag in ("faultcode", "{%s}Value" % reference.SOAP12))
            observation.fault = " ".join(e.text or "" for e in root.iter()
                                         if e.tag in ("faultstring", "{%s}Text" % reference.SOAP12))
            if "VersionMismatch" in code:
                observation.kind = "mismatch"
            elif "could not find requested logfile" in observation.fault:
                observation.kind = "served"
            else:
                observation.kind = "fault"
    reply, _ = exchange(http_post((ENVELOPE % "<zel:LogStatusRequest/>").encode()), source=source)
    if not reply:
        observation.problems.append(("no answer", "to LogStatus"))
        return observation
    _, _, body = final_answer(reply)
    root = read_answer(body, observation, "LogStatus answer")
    if root is None:
        observation.jobs = [m.decode("utf-8", "replace") for m in re.findall(rb"<CommandID>(.*?)</CommandID>", body)]
    else:
        observation.jobs = [e.find("CommandID").text or "" for e in root.iter() if e.find("CommandID") is not None]
    return observation


def key_of(text):
    """A finding's key: its reason without the numbers that vary."""
    return re.sub(r"\b[0-9]+\b|0x[0-9A-F]+|U\+[0-9A-F]+", "#", text)[:100]


def text_difference(reading, stored):
    if stored == reading.text_with_cr:
        return "line ends not normalized (XML 1.0 2.11)"
    if reading.text.startswith(stored):
        return "cut short"
    return "other"


def altered(sent, stored):
    """How a text the reference does not read was stored otherwise than sent:
    its end missing, or a character the runtime puts for what it cannot read."""
    if sent is None:
        return ""
    tail = re.search(r"[A-Za-z0-9]+\Z", sent)
    if tail and not stored.endswith(tail.group()):
        return "; stored without its end"
    if "\x7f" in stored and "\x7f" not in sent and not re.search(r"&#(x0*7f|0*127);", sent, re.I):
        return "; U+007F stored for what was sent"
    return ""


def compare(reading, observation):
    """[(category, key)] where the service and the reference disagree."""
    findings = [(category, key_of(key)) for category, key in observation.problems]
    served_bare = observation.kind == "bare"
    for job in observation.jobs:
        if XML_FORBIDDEN.search(job):
            findings.append(("forbidden character stored",
                             key_of("U+%04X" % ord(XML_FORBIDDEN.search(job).group()))))
    if len(observation.jobs) > 1:
        findings.append(("more than one job stored", key_of("")))
    if observation.kind == "none":
        findings.append(("no answer", key_of("")))
        return findings
    if reading.head == reference.REFUSE:
        if not served_bare:
            findings.append(("head RFC 9112 refuses, served", key_of(reading.head_why)))
        return findings
    if served_bare and reading.outcome != reference.BARE:
        if reading.head == reference.ALLOW:
            findings.append(("head RFC 9112 allows, refused", key_of("HTTP %d" % observation.status)))
        return findings
    if reading.outcome == reference.UNKNOWN:
        return findings
    if reading.outcome == reference.OTHER:
        if reading.wsdl and observation.kind != "wsdl":
            findings.append(("WSDL not served", key_of("HTTP %d" % observation.status)))
        elif reading.wsdl is False and observation.kind == "wsdl":
            findings.append(("WSDL served to another target", key_of(reading.why)))
    stored = observation.jobs[0] if observation.jobs else None
    if reading.outcome == reference.JOB:
        if stored is None:
            if not reading.may_refuse:
                findings.append(("refused what the reference stores", key_of(observation.fault or observation.kind)))
        elif stored != reading.text:
            findings.append(("stored text differs", text_difference(reading, stored)))
    elif stored is not None:
        findings.append(("stored what the reference refuses", key_of("%s: %s" % (reading.outcome, reading.why)) +
                         altered(reading.sent_text, stored)))
    elif reading.may_refuse:
        pass  # the service may refuse it in its own way
    elif reading.outcome == reference.MISMATCH and observation.kind != "mismatch":
        findings.append(("refusal kind differs", "reference mismatch, service %s" % observation.kind))
    elif reading.outcome == reference.BARE and not served_bare:
        findings.append(("refusal kind differs", "reference bare, service %s" % observation.kind))
    elif reading.outcome in (reference.FAULT, reference.BARE) and observation.kind == "mismatch" and \
            not (reading.outcome == reference.FAULT and reading.root_seen not in ENVELOPES | {None}):
        # A root that is no envelope may be answered as such when it is met,
        # before the rest of the document is found not to be XML.
        findings.append(("refusal kind differs", "reference %s, service mismatch" % reading.outcome))
    # A fault's version follows what the service could read of the envelope.
    answered = observation.kind in ("fault", "served", "mismatch")
    if not findings and not reading.version_open and reading.soap_version and answered and \
            observation.soap_version != reading.soap_version:
        findings.append(("answer in another SOAP version", key_of("SOAP %d request" % reading.soap_version)))
    return findings


# The one disagreement the service means (README): line ends kept as sent.
# Its other departures the reference reads as the service does.
KNOWN = [
    ("stored text differs", "line ends not normalized", "line ends are kept as sent"),
]


def known(category, key):
    """Why a finding is a known departure, or None for a fault."""
    if "stored without its end" in key or "U+007F stored" in key:
        return None
    for kind, start, why in KNOWN:
        if category == kind and key.startswith(start):
            return why
    return None


def run_one(seed, index, source):
    data, tags = make_request(seed, index)
    reading = reference.read_request(data)
    observation = observe(data, source)
    return data, tags, reading, observation, compare(reading, observation)


class Report:
    def __init__(self, out, seed):
        self.out, self.seed = out, seed
        self.counts = collections.Counter()
        self.examples = collections.defaultdict(list)
        self.odd = collections.defaultdict(collections.Counter)  # what was odd in the requests of a key
        self.requests = 0

    def add(self, index, data, tags, reading, observation, findings, request=True):
        self.requests += request
        for category, key in findings:
            self.counts[(category, key)] += 1
            self.odd[(category, key)].update(odd_tags(tags))
            if len(self.examples[(category, key)]) < 3:
                self.examples[(category, key)].append(index)
            self.out.write(json.dumps({
                "seed": self.seed, "index": index, "category": category, "key": key, "tags": tags,
                "reference": reading.describe(), "service": observation.describe(),
                "request": base64.b64encode(data).decode()}) + "\n")
        self.out.flush()

    def add_result(self, index, future):
        try:
            self.add(index, *future.result())
        except OSError as e:
            data, tags = make_request(self.seed, index)
            self.add(index, data, tags, reference.read_request(data), Observation(), [("no answer", type(e).__name__)])

    def disagreements(self):
        return sum(self.counts.values())

    def faults(self):
        return sum(n for (c, key), n in self.counts.items() if known(c, key) is None)

    def summary(self):
        lines = ["%d requests, seed %s: %d disagreements, %d of them faults" % (
            self.requests, self.seed, self.disagreements(), self.faults())]
        for category in sorted({c for c, _ in self.counts}, key=CATEGORIES.index):
            total = sum(n for (c, _), n in self.counts.items() if c == category)
            lines.append("  %s: %d" % (category, total))
            for (c, key), n in sorted(self.counts.items(), key=lambda kv: -kv[1]):
                if c == category:
                    why = known(c, key)
                    lines.append("    %5d  %s%s" % (n, key, "  [known: %s]" % why if why else "  [FAULT]"))
                    odd = ", ".join("%s %d" % kv for kv in self.odd[(c, key)].most_common(6))
                    lines.append("           odd in them: %s" % (odd or "nothing"))
                    lines.append("           e.g. --index %s" % ", ".join(map(str, self.examples[(c, key)])))
        return "\n".join(lines)


def run_round(args, report, first, last, deadline):
    """Requests first to last - 1 (until the deadline) against one start of
    the program; returns the next index."""
    program = Program()
    program.wait_port()
    index = first
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        pending = {}
        while True:
            while index < last and len(pending) < args.jobs * 4 and time.time() < deadline and \
                    program.proc.poll() is None:
                pending[pool.submit(run_one, args.seed, index, address(index))] = index
                index += 1
            if not pending:
                break
            done, _ = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                report.add_result(pending.pop(future), future)
    if program.proc.poll() is None:
        code, _ = program.terminate(30)
    else:
        code = program.proc.returncode
    if code != 0:
        report.add(index - 1, b"", ["after request %d" % (index - 1)], reference.Reading(), Observation(),
                   [("the program ended", "exit %s" % code)], request=False)
        # The requests it was serving have no answer; a sanitizer said why.
        program.stderr.seek(0)
        said = program.stderr.read().decode(errors="replace")
        m = re.search(r"==[0-9]+==ERROR|runtime error|Sanitizer", said)
        print("the program ended (exit %s) after request %d%s" % (code, index - 1, ":\n" + said[m.start():][:4000]
                                                                 if m else ""), flush=True)
    return index


def run_rounds(args, report):
    start = time.time()
    deadline = start + args.seconds
    index, end = args.start, args.start + args.count
    while index < end and time.time() < deadline:
        index = run_round(args, report, index, min(end, index + ROUND), deadline)
        print("%d requests in %.0f s, %d disagreements, %d faults" % (
            report.requests, time.time() - start, report.disagreements(), report.faults()), flush=True)


def show(args, with_service):
    data, tags = make_request(args.seed, args.index)
    reading = reference.read_request(data)
    print("request %s/%d (%s):\n%r\n" % (args.seed, args.index, ", ".join(tags), data))
    print("reference: %s" % reading.describe())
    if with_service:
        program = Program()
        try:
            program.wait_port()
            observation = observe(data, address(args.index))
            print("service:   %s" % observation.describe())
            for category, key in compare(reading, observation):
                print("disagree:  %s: %s" % (category, key))
        finally:
            program.kill()


def inside(args):
    support.SOURCE_DIR, support.BINARY = SOURCE_DIR, args.binary
    if args.index is not None:
        prepare_namespace()
        show(args, True)
        return 0
    # Opened before the namespace's file systems cover the host's.
    with open(args.out, "w") as out:
        prepare_namespace()
        report = Report(out, args.seed)
        run_rounds(args, report)
        print(report.summary())
        print("every disagreement: %s" % args.out)
        return 1 if report.faults() else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seed", default=None, help="the run's seed (default: a random one, printed)")
    parser.add_argument("--count", type=int, default=10000, help="requests to send (default 10000)")
    parser.add_argument("--seconds", type=float, default=float("inf"), help="stop after this long")
    parser.add_argument("--start", type=int, default=0, help="the first request's index")
    parser.add_argument("--index", type=int, default=None, help="replay this one request, printing both readings")
    parser.add_argument("--dump", action="store_true", help="with --index: the request and the reference only")
    parser.add_argument("--jobs", type=int, default=8, help="requests at once (default 8)")
    parser.add_argument("--out", default="request_differential.jsonl", help="where the disagreements go")
    parser.add_argument("--binary", default=os.path.join(SOURCE_DIR, "build", "zelmaintenance", "caretakerd"))
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.index is not None and args.seed is None:
        parser.error("--index replays a request of a run: give its --seed")
    if args.seed is None:
        args.seed = str(random.SystemRandom().randrange(10 ** 9))
    if args.index is not None and args.dump:
        show(args, False)
        return 0
    if args.inside:
        return inside(args)
    if os.geteuid() != 0:
        print("skipped: needs root (namespaces, ports, scheduling)")
        return SKIPPED
    print("seed %s" % args.seed, flush=True)
    command = ["unshare", "-m", "-n", "--propagation", "private", "/usr/bin/python3", os.path.abspath(__file__),
               "--inside", "--seed", args.seed, "--count", str(args.count), "--seconds", str(args.seconds),
               "--start", str(args.start), "--jobs", str(args.jobs), "--out", os.path.abspath(args.out),
               "--binary", os.path.abspath(args.binary)]
    if args.index is not None:
        command += ["--index", str(args.index)]
    return subprocess.run(command).returncode


if __name__ == "__main__":
    sys.exit(main())
