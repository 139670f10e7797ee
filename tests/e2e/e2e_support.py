"""What the end-to-end cases of caretakerd share: namespaces, the program,
its log segment, WS-Discovery, SOAP and DIME.

caretakerd_e2e.py sets SOURCE_DIR and BINARY before a case runs.
"""
import calendar
import glob
import os
import re
import select
import shutil
import signal
import socket
import stat as stat_module
import struct
import subprocess
import threading
import sys
import tempfile
import time
import traceback
import uuid
import xml.etree.ElementTree as ET
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOTS = ["/etc/opt", "/var/opt", "/var/log", "/tmp", "/dev/shm", "/run"]
SEGMENT = "/dev/shm/MaintenanceServerLog1"
COLLECTIONS = "/var/opt/ZEL/MaintenanceServer/"
GROUP = "239.255.255.250"
WSD = "http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01"
WSA = "http://www.w3.org/2005/08/addressing"
SOAP12 = "http://www.w3.org/2003/05/soap-envelope"
TYPES = ["status_name__free", "description_name__%s", "service_name__MAINTENANCE",
         "hardware_manufacturer__Quorvane", "software_manufacturer__Quorvane",
         "software_name__MAINTENANCE", "software_version__1.0.1.16", "service_version__1.0"]
ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:zel="http://www.zel.com/zelmaintenance.xsd"><SOAP-ENV:Body>%s'
            '</SOAP-ENV:Body></SOAP-ENV:Envelope>')

SOURCE_DIR = None
BINARY = None


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# ---------------------------------------------------------------- namespaces

def stamp_mtimes(root):
    """Log files carry their start in the name; they end half an hour later."""
    pattern = re.compile(r"_(\d{4})-(\d\d)-(\d\d)__(\d\d)-(\d\d)-(\d\d)")
    for path in glob.glob(root + "/**", recursive=True):
        m = pattern.search(os.path.basename(path))
        if m and os.path.isfile(path):
            t = calendar.timegm(tuple(int(x) for x in m.groups()) + (0, 0, 0)) + 1800
            os.utime(path, (t, t))


def keep_reachable():
    """A tree under one of the roots (a checkout in /tmp, say) stays reachable
    through a bind mount under /mnt once the roots are covered."""
    global BINARY, SOURCE_DIR
    paths = [os.path.realpath(BINARY), os.path.realpath(SOURCE_DIR)]
    hidden = [r for r in ROOTS if any(p.startswith(r + "/") for p in paths)]
    if not hidden:
        return
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/mnt"], check=True)
    for root in hidden:
        os.makedirs("/mnt/keep" + root)
        subprocess.run(["mount", "--bind", root, "/mnt/keep" + root], check=True)

    def remap(path):
        path = os.path.realpath(path)
        return "/mnt/keep" + path if any(path.startswith(r + "/") for r in hidden) else path
    dynamic = subprocess.run(["readelf", "-d", BINARY], stdout=subprocess.PIPE,
                             universal_newlines=True).stdout
    libraries = []
    for m in re.finditer(r"R(?:UN)?PATH.*\[(.*)\]", dynamic):
        libraries += [remap(d) for d in m.group(1).split(":") if d]
    os.environ["LD_LIBRARY_PATH"] = ":".join(libraries)
    BINARY, SOURCE_DIR = remap(BINARY), remap(SOURCE_DIR)


# lo's address has host scope: without a source on the route, the system
# sends multicast from 0.0.0.0, which the service does not answer (no host
# has that address). A host's interface address gives its Probes a source.
MULTICAST_ROUTE = ["224.0.0.0/4", "dev", "lo", "src", "127.0.0.1"]


def prepare_namespace(multicast_route=True):
    keep_reachable()
    for root in ROOTS:
        os.makedirs(root, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", root], check=True)
    fixture = os.path.join(SOURCE_DIR, "tests", "e2e", "fixture")
    for top in ("etc", "var"):
        subprocess.run(["cp", "-a", os.path.join(fixture, top), "/"], check=True)
    os.makedirs(COLLECTIONS, exist_ok=True)
    stamp_mtimes("/var/opt")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "link", "set", "lo", "multicast", "on"], check=True)
    if multicast_route:
        subprocess.run(["ip", "route", "add"] + MULTICAST_ROUTE, check=True)
    os.environ["TZ"] = "UTC"


# ---------------------------------------------------------------- the program

class Program:
    def __init__(self, args=(), prefix=(), niceness=None):
        """`niceness`: the nice level the program starts at, whatever the
        tests' own (they may run under nice themselves)."""
        self.stderr = tempfile.TemporaryFile()
        start_at = None if niceness is None else lambda: os.setpriority(os.PRIO_PROCESS, 0, niceness)
        self.proc = subprocess.Popen(list(prefix) + [BINARY] + list(args), stdout=subprocess.DEVNULL,
                                     stderr=self.stderr, preexec_fn=start_at)

    def said(self):
        """The lines the program wrote to standard error that begin with
        "caretakerd: "."""
        self.stderr.seek(0)
        text = self.stderr.read().decode(errors="replace")
        return [line for line in text.splitlines() if line.startswith("caretakerd: ")]

    def wait(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure("the program did not end within %s s" % timeout)

    def wait_port(self, port=8070, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            check(self.proc.poll() is None, "the program ended early: %s" % self.proc.returncode)
            try:
                socket.create_connection(("127.0.0.1", port), 0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise Failure("port %d did not open" % port)

    def terminate(self, timeout):
        """SIGTERM; returns (exit code, seconds taken)."""
        start = time.time()
        self.proc.send_signal(signal.SIGTERM)
        return self.wait(timeout), time.time() - start

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def run(args, timeout=20, prefix=(), niceness=None):
    p = Program(args, prefix, niceness)
    return p.wait(timeout)


def run_saying(args, timeout=20, prefix=(), niceness=None):
    """(exit code, the program's "caretakerd: " lines)."""
    p = Program(args, prefix, niceness)
    return p.wait(timeout), p.said()


def check_said(lines, start):
    check(len(lines) == 1 and lines[0].startswith(start),
          "standard error should say %r in one line, said %r" % (start, lines))


def thread_priorities(pid):
    """(tid, policy, nice) of every thread of pid."""
    result = []
    for task in glob.glob("/proc/%d/task/*" % pid):
        try:
            with open(task + "/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # the thread ended meanwhile
        # Fields after the name start at field 3: nice is 19, policy 41.
        result.append((int(os.path.basename(task)), int(fields[41 - 3]), int(fields[19 - 3])))
    return result


def check_idle_priorities(pid, minimum_threads):
    threads = thread_priorities(pid)
    check(len(threads) >= minimum_threads, "only %d threads seen" % len(threads))
    for tid, policy, nice in threads:
        check(policy == 5 and nice == 19,
              "thread %d runs with policy %d, nice %d (want 5, 19)" % (tid, policy, nice))


# ---------------------------------------------------------------- log segment

def read_segment():
    sys.path.insert(0, os.path.join(SOURCE_DIR, "libzellog", "tools"))
    import read_segment as reader
    with open(SEGMENT, "rb") as f:
        data = f.read()
    header, previous, newest = reader.parse(data)  # raises on a broken chain
    return len(data), header, [r["text"].decode("latin-1") for r in previous + newest]


def log_texts():
    # The program may be writing: a copy taken mid-record is read again.
    for _ in range(50):
        try:
            return read_segment()[2]
        except ValueError:
            time.sleep(0.01)
    return read_segment()[2]


def check_log_has(fragment):
    texts = log_texts()
    check(any(fragment in t for t in texts), "no log record contains %r" % fragment)


def check_log_records(published):
    """Each (fragment, source, line, function): a record holds the fragment
    and ends with that source position, the log's published one."""
    texts = log_texts()
    for fragment, source, line, function in published:
        tail = " [%s (line %d), %s]" % (source, line, function)
        check(any(fragment in t and t.endswith(tail) for t in texts),
              "no record %r ending %r; records with it: %r" % (
                  fragment, tail, [t[-160:] for t in texts if fragment in t][:3]))


# A record's source position as the service's log line ends: " [file (line N)]"
# or " [file (line N), function]".
RECORD_SOURCE = re.compile(r" \[([^\[\]]+) \(line -?\d+\)(?:, [^\[\]]*)?\]$")
SOURCE_SUFFIXES = (".cpp", ".c", ".h")


def tree_source_texts():
    """Paths of the tree's source files without extension, and their bare
    names (a file may be known by its name alone)."""
    paths, names = set(), set()
    for folder, subfolders, files in os.walk(SOURCE_DIR):
        subfolders[:] = [d for d in subfolders if not d.startswith((".", "build"))]
        for name in files:
            stem, suffix = os.path.splitext(name)
            if suffix in SOURCE_SUFFIXES:
                paths.add(os.path.relpath(os.path.join(folder, stem), SOURCE_DIR))
                names.add(stem)
    return paths, names


def check_record_sources(minimum=1):
    """Every record with a source position names a file of the tree: relative,
    without extension, never a path of the build machine."""
    paths, names = tree_source_texts()
    seen = 0
    for text in log_texts():
        m = RECORD_SOURCE.search(text)
        if not m:
            continue
        seen += 1
        source = m.group(1)
        check(not source.startswith("/"), "record with an absolute source: %r" % text[-200:])
        check("." not in os.path.basename(source),
              "record source with an extension: %r" % text[-200:])
        check(source in paths or ("/" not in source and source in names),
              "record source %r names no file of the tree" % source)
    check(seen >= minimum, "only %d records with a source position" % seen)


# ---------------------------------------------------------------- WS-Discovery

def envelope12(action, body, reply_to=None):
    header = "<a:Action>%s/%s</a:Action><a:MessageID>urn:uuid:%s</a:MessageID>" % (
        WSD, action, uuid.uuid4())
    if reply_to:
        header += "<a:ReplyTo><a:Address>%s</a:Address></a:ReplyTo>" % reply_to
    header += "<a:To>urn:docs-oasis-open-org:ws-dd:ns:discovery:2009:01</a:To>"
    return ('<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="%s" xmlns:a="%s" '
            'xmlns:d="%s"><s:Header>%s</s:Header><s:Body>%s</s:Body></s:Envelope>' % (
                SOAP12, WSA, WSD, header, body)).encode()


class Message:
    def __init__(self, data):
        self.root = ET.fromstring(data)
        self.action = self.text(".//{%s}Action" % WSA)
        self.kind = self.action.rsplit("/", 1)[-1]

    def text(self, path):
        e = self.root.find(path)
        return (e.text or "").strip() if e is not None else None

    def endpoint(self):
        return self.text(".//{%s}EndpointReference/{%s}Address" % (WSA, WSA))

    def types(self):
        t = self.text(".//{%s}Types" % WSD)
        return t.split() if t else []

    def xaddrs(self):
        return self.text(".//{%s}XAddrs" % WSD)

    def version(self):
        return self.text(".//{%s}MetadataVersion" % WSD)


class Listener:
    """Receives what is multicast to the discovery group on port 3702."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("0.0.0.0", 3702))
        mreq = socket.inet_aton(GROUP) + socket.inet_aton("127.0.0.1")
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
        self.messages = []

    def collect(self, seconds, until=None):
        deadline = time.time() + seconds
        while time.time() < deadline:
            r, _, _ = select.select([self.sock], [], [], max(0, deadline - time.time()))
            if r:
                data, _ = self.sock.recvfrom(65536)
                try:
                    self.messages.append(Message(data))
                except ET.ParseError:
                    continue
                if until and until(self.messages):
                    return
        return

    def of_kind(self, kind):
        return [m for m in self.messages if m.kind == kind]


def probe(types=None, seconds=10):
    """Sends one Probe to the group; returns the ProbeMatches received (at the
    first, or after `seconds`: the idle class answers late on a busy machine)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    body = "<d:Probe>%s</d:Probe>" % ("<d:Types>%s</d:Types>" % types if types else "")
    s.sendto(envelope12("Probe", body), (GROUP, 3702))
    matches = []
    deadline = time.time() + seconds
    while time.time() < deadline and not matches:
        r, _, _ = select.select([s], [], [], max(0, deadline - time.time()))
        if r:
            data, _ = s.recvfrom(65536)
            m = Message(data)
            if m.kind == "ProbeMatches":
                matches.append(m)
    s.close()
    return matches


def expected_types(host):
    return [t % host.replace(" ", "_") if "%s" in t else t for t in TYPES]


def check_announcement(m, host, xaddrs):
    check(m.types() == expected_types(host), "types %s" % m.types())
    check(m.version() == "1", "MetadataVersion %s" % m.version())
    check(m.xaddrs() == xaddrs, "XAddrs %r, want %r" % (m.xaddrs(), xaddrs))
    check((m.endpoint() or "").startswith("urn:uuid:"), "endpoint %r" % m.endpoint())


# ---------------------------------------------------------------- SOAP and DIME

def post(body, out_path=None, rate=None, source=None):
    """POSTs one SOAP body (from the local address `source` when given);
    returns (HTTP status, response bytes)."""
    fd, path = tempfile.mkstemp()
    os.close(fd)
    cmd = ["curl", "-s", "-o", out_path or path, "-w", "%{http_code}", "-H",
           "Content-Type: text/xml; charset=utf-8", "--data-binary", "@-", "http://127.0.0.1:8070/"]
    if rate:
        cmd[1:1] = ["--limit-rate", rate]
    if source:
        cmd[1:1] = ["--interface", source]
    r = subprocess.run(cmd, input=(ENVELOPE % body).encode(), stdout=subprocess.PIPE, timeout=60)
    with open(out_path or path, "rb") as f:
        data = f.read()
    os.unlink(path)
    return int(r.stdout or b"0"), data


def jobs_of(source=None):
    """The jobs LogStatus shows to `source` (the default address when None):
    {CommandID: {field: text}}, or None when Status is nil."""
    code, data = post("<zel:LogStatusRequest/>", source=source)
    check(code == 200, "LogStatus from %s: HTTP %d %s" % (source, code, data[:300]))
    root = ET.fromstring(data)
    lists = [e for e in root.iter() if e.tag == "Status" and e.find("CommandID") is None]
    if not lists and b'nil="true"' in data:
        return None
    jobs = {}
    for e in root.iter():
        if e.find("CommandID") is not None:
            jobs[e.find("CommandID").text or ""] = {c.tag: (c.text or "") for c in e}
    return jobs


def job_of(source, job):
    """The fields of `source`'s job `job`, which must exist."""
    jobs = jobs_of(source) or {}
    check(job in jobs, "%s has no job %s: %s" % (source, job, jobs))
    return jobs[job]


def get(query, *options):
    r = subprocess.run(["curl", "-s", "-w", "\n%{http_code}"] + list(options) + ["http://127.0.0.1:8070/" + query],
                       stdout=subprocess.PIPE, timeout=30)
    body, _, code = r.stdout.rpartition(b"\n")
    return int(code), body


def parse_dime(data):
    """Records of a DIME message joined across chunks: [(id, type, payload)]."""
    parts, pos, current = [], 0, None
    pad = lambda n: (n + 3) & ~3
    while pos + 12 <= len(data):
        flags, tnf, options, id_len, type_len, length = struct.unpack_from(">BBHHHI", data, pos)
        check(flags >> 3 == 1, "DIME version %d at %d" % (flags >> 3, pos))
        pos += 12
        pos += pad(options)
        rid = data[pos:pos + id_len].decode()
        pos += pad(id_len)
        rtype = data[pos:pos + type_len].decode()
        pos += pad(type_len)
        payload = data[pos:pos + length]
        check(len(payload) == length, "DIME record cut short")
        pos += pad(length)
        if current is None:
            current = [rid, rtype, bytearray()]
        current[2] += payload
        if not flags & 1:  # CF clear: last chunk of this payload
            parts.append((current[0], current[1], bytes(current[2])))
            current = None
        if flags & 2:  # ME
            break
    check(current is None, "DIME message ends inside a chunked payload")
    return parts


def sources(*types):
    return "<Sources>%s</Sources>" % "".join(
        "<Source><Type>%s</Type><StartTime></StartTime><DurationSeconds>0</DurationSeconds>"
        "</Source>" % t for t in types)


def status(command_id, command_type):
    return ("<Status><CommandID>%s</CommandID><ClientIP>1.2.3.4</ClientIP><CommandType>%s"
            "</CommandType><CommandStatus>cs_pending</CommandStatus><ProgressPercent>0"
            "</ProgressPercent><FinishedPhases>0</FinishedPhases></Status>" % (command_id,
                                                                               command_type))


def temp_archives():
    return [n for n in os.listdir("/tmp") if re.fullmatch(r"ZEL\w{6}maintenance", n)]


def check_no_leftovers():
    check(not temp_archives(), "temporary archives left: %s" % temp_archives())
    hidden = [n for n in os.listdir(COLLECTIONS) if n.startswith(".gathering_")]
    check(not hidden, "unfinished collections left: %s" % hidden)
    for name in os.listdir(COLLECTIONS):
        if name.endswith(".zip"):
            r = subprocess.run(["unzip", "-tq", COLLECTIONS + name], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
            check(r.returncode == 0, "collection %s is damaged: %s" % (name, r.stdout))
