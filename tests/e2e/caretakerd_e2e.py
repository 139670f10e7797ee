#!/usr/bin/python3
"""End-to-end tests of the real caretakerd program.

Usage: caretakerd_e2e.py SOURCE_DIR BINARY CASE [CASE ...]

Every case runs in namespaces of its own (mount, network and, for the host
name case, UTS): loopback is the only interface, tmpfs covers /etc/opt,
/var/opt, /var/log, /tmp, /dev/shm and /run (the single-instance lock), filled
from tests/e2e/fixture. Nothing
reaches the host's network or files. The cases given run in parallel; the
exit status is 0 when all of them pass.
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
        subprocess.run(["ip", "route", "add", "224.0.0.0/4", "dev", "lo"], check=True)
    os.environ["TZ"] = "UTC"


# ---------------------------------------------------------------- the program

class Program:
    def __init__(self, args=(), prefix=()):
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(list(prefix) + [BINARY] + list(args),
                                     stdout=subprocess.DEVNULL, stderr=self.stderr)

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


def run(args, timeout=20, prefix=()):
    p = Program(args, prefix)
    return p.wait(timeout)


def run_saying(args, timeout=20, prefix=()):
    """(exit code, the program's "caretakerd: " lines)."""
    p = Program(args, prefix)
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


def probe(types=None, seconds=3):
    """Sends one Probe to the group; returns the ProbeMatches received."""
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

def post(body, out_path=None, rate=None):
    """POSTs one SOAP body; returns (HTTP status, response bytes)."""
    fd, path = tempfile.mkstemp()
    os.close(fd)
    cmd = ["curl", "-s", "-o", out_path or path, "-w", "%{http_code}", "-H",
           "Content-Type: text/xml; charset=utf-8", "--data-binary", "@-", "http://127.0.0.1:8070/"]
    if rate:
        cmd[1:1] = ["--limit-rate", rate]
    r = subprocess.run(cmd, input=(ENVELOPE % body).encode(), stdout=subprocess.PIPE, timeout=60)
    with open(out_path or path, "rb") as f:
        data = f.read()
    os.unlink(path)
    return int(r.stdout or b"0"), data


def get(query):
    r = subprocess.run(["curl", "-s", "-w", "\n%{http_code}", "http://127.0.0.1:8070/" + query],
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


# ---------------------------------------------------------------- cases

def case_justinitshm():
    check(run(["-justinitshm"]) == 0, "-justinitshm must exit 0")
    size, header, texts = read_segment()
    check(size == 4 * 1024 * 1024, "segment size %d" % size)
    check(" *** START LOGGING *** " in texts, "no start banner: %s" % texts[:8])
    check(any("Qt 4.8.6" in t for t in texts), "no build line")
    # Nothing beyond the banner: the process ended before main did anything.
    check(not any("MaintenanceApplication" in t for t in texts), "the service started")


def case_argv():
    # (arguments, exit code, whether the discovery test start ran, service started)
    table = [
        (["foo", "-testwsdd", "-justinitshm"], 0, True, False),
        (["-justinitshmx"], 0, False, False),
        (["-testwsddX", "-justinitshm"], 0, True, False),
        (["-justinit"], None, True, True),
    ]
    for args, code, announced, serves in table:
        listener = Listener()
        p = Program(args)
        if serves:
            p.wait_port()
            got, _ = p.terminate(10)
            check(got == 0, "%s: SIGTERM gave exit %s" % (args, got))
        else:
            got = p.wait(20)
            check(got == code, "%s: exit %s, want %s" % (args, got, code))
        listener.collect(0.5)
        hellos = listener.of_kind("Hello")
        check(bool(hellos) == announced, "%s: Hello seen %s, want %s" % (args, len(hellos),
                                                                          announced))
        listener.sock.close()


def case_testwsdd():
    host = socket.gethostname()
    endpoints = []
    for _ in range(2):
        listener = Listener()
        check(run(["-testwsdd"]) == 0, "-testwsdd must exit 0")
        listener.collect(1.0, until=lambda ms: any(m.kind == "Bye" for m in ms))
        hellos, byes = listener.of_kind("Hello"), listener.of_kind("Bye")
        check(len(hellos) == 1 and len(byes) == 1, "Hello %d, Bye %d" % (len(hellos), len(byes)))
        check(hellos[0].endpoint() == byes[0].endpoint(), "Hello and Bye of different endpoints")
        check(re.fullmatch(r"urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                           r"[0-9a-f]{12}", hellos[0].endpoint()),
              "endpoint %r is no random UUID" % hellos[0].endpoint())
        check_announcement(hellos[0], host, "http://127.0.0.1:8070")
        endpoints.append(hellos[0].endpoint())
        listener.sock.close()
    check(endpoints[0] != endpoints[1], "two runs announced the same endpoint")


def case_testwsdd_fails():
    # No multicast route and no Network.conf: joining the group fails.
    code, said = run_saying(["-testwsdd"])
    check(code == 3, "-testwsdd without a route must exit 3")
    check_log_has("Could not Start wsdd server: ")
    check_said(said, "caretakerd: WS-Discovery cannot start: Socket join mutlicast group failed")
    # The service itself stops the same way.
    code, said = run_saying([])
    check(code == 3, "the service without a route must exit 3")
    check_log_has("Did not find network.conf after wsdd error. Stop program")
    check_said(said, "caretakerd: WS-Discovery cannot start: ")
    check(said[0].endswith("; no multicast route and no usable /etc/opt/ZEL/Network.conf"),
          "said %r" % said)


def case_network_conf():
    # No multicast route, but Network.conf names loopback: the trial start
    # fails and the service goes on bound to that interface.
    with open("/etc/opt/ZEL/Network.conf", "w") as f:
        f.write("[Interface]\nIP=127.0.0.1\nMAC=00:00:00:00:00:00\n")
    listener = Listener()
    p = Program()
    try:
        p.wait_port()
        check_log_has("Found network.conf after wsdd error. Bind Unicast Mode. IP: 127.0.0.1")
        listener.collect(1.0, until=lambda ms: any(m.kind == "Hello" for m in ms))
        check(listener.of_kind("Hello"), "no Hello from the fallback start")
        code, _ = p.terminate(10)
        check(code == 0, "exit %s after SIGTERM" % code)
        listener.collect(1.0, until=lambda ms: any(m.kind == "Bye" for m in ms))
        check(listener.of_kind("Bye"), "no Bye")
    finally:
        p.kill()


def case_network_conf_foreign_mac():
    # A MAC that no interface has: the file is ignored with a record, even
    # though its IP is loopback's, and without a route the service stops.
    with open("/etc/opt/ZEL/Network.conf", "w") as f:
        f.write("[Interface]\nIP=127.0.0.1\nMAC=02:11:22:33:44:55\n")
    check(run([]) == 3, "a foreign MAC must leave the service without an interface (exit 3)")
    check_log_has("ObtainUsableNetworkInterface(): no ip found for interface 02:11:22:33:44:55")
    check_log_has("Did not find network.conf after wsdd error. Stop program")


def case_hostname():
    with open("/proc/sys/kernel/hostname", "w") as f:
        f.write("my host")
    listener = Listener()
    check(run(["-testwsdd"]) == 0, "-testwsdd must exit 0")
    listener.collect(1.0, until=lambda ms: any(m.kind == "Bye" for m in ms))
    hellos = listener.of_kind("Hello")
    check(hellos and "description_name__my_host" in hellos[0].types(),
          "types %s" % (hellos[0].types() if hellos else None))


def case_two_addresses():
    # With more than loopback, the loopback address is not announced; the
    # address hinted by Network.conf comes first.
    for a in ("127.0.0.2/8", "127.0.0.3/8"):
        subprocess.run(["ip", "addr", "add", a, "dev", "lo"], check=True)
    with open("/etc/opt/ZEL/Network.conf", "w") as f:
        f.write("[Interface]\nIP=127.0.0.3\nMAC=00:00:00:00:00:00\n")
    listener = Listener()
    check(run(["-testwsdd"]) == 0, "-testwsdd must exit 0")
    listener.collect(1.0, until=lambda ms: any(m.kind == "Bye" for m in ms))
    hellos = listener.of_kind("Hello")
    check(hellos, "no Hello")
    check(hellos[0].xaddrs() == "http://127.0.0.3:8070 http://127.0.0.2:8070",
          "XAddrs %r" % hellos[0].xaddrs())


def case_nice():
    code, said = run_saying([], prefix=["nice", "-n", "-5"])
    check(code == 3, "a start at nice -5 must exit 3")
    check_said(said, "caretakerd: cannot set nice level 19 (reached 14)")
    # The options leave the priorities alone, so nice -5 does not stop them.
    for option in ("-justinitshm", "-testwsdd"):
        check(run([option], prefix=["nice", "-n", "-5"]) == 0, "%s at nice -5" % option)
    p = Program(prefix=["nice", "-n", "5"])
    try:
        p.wait_port()
        check_idle_priorities(p.proc.pid, 3)
        code, _ = p.terminate(10)
        check(code == 0, "exit %s after SIGTERM" % code)
    finally:
        p.kill()


def case_purge():
    names = {"ZELabc123maintenance": False, "ZELabc123maintenance.zip": True,
             "xZELabc123maintenance": True, "ZELab12maintenance": True,
             "ZELother1maintenance": True}
    for n in names:
        with open("/tmp/" + n, "w") as f:
            f.write("x")
    with open(COLLECTIONS + ".gathering_Ab12Cd", "w") as f:
        f.write("half")
    # Files of the pattern that another user made are not the service's.
    with open(COLLECTIONS + ".gathering_Other1", "w") as f:
        f.write("someone else's")
    for path in ("/tmp/ZELother1maintenance", COLLECTIONS + ".gathering_Other1"):
        os.chown(path, 4242, 4242)
    p = Program()
    try:
        p.wait_port()
        for n, stays in names.items():
            check(os.path.exists("/tmp/" + n) == stays, "%s %s" % (n, "deleted" if stays else
                                                                   "kept"))
        check(not os.path.exists(COLLECTIONS + ".gathering_Ab12Cd"), "unfinished copy kept")
        check(os.path.exists(COLLECTIONS + ".gathering_Other1"), "another user's file deleted")
        code, _ = p.terminate(10)
        check(code == 0, "exit %s" % code)
    finally:
        p.kill()


def case_early_signal():
    # SIGTERM at any moment of the start ends the program: before main by the
    # default action, afterwards in order (exit 0).
    for delay in (0.02, 0.06, 0.1, 0.15, 0.25, 0.5):
        p = Program()
        time.sleep(delay)
        p.proc.send_signal(signal.SIGTERM)
        code = p.wait(8)
        check(code in (0, -signal.SIGTERM), "SIGTERM after %.2f s: exit %s" % (delay, code))


def case_port_taken():
    # Port 8070 held by someone else: the service cannot serve and says so.
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.bind(("127.0.0.1", 8070))
    holder.listen(1)
    listener = Listener()
    code, said = run_saying([], timeout=15)
    check(code == 2, "exit %s with port 8070 taken, want 2" % code)
    check_log_has("the web service ended unexpectedly")
    check_said(said, "caretakerd: cannot listen on TCP port 8070: Address already in use")
    listener.collect(0.5)
    check(listener.of_kind("Bye"), "no Bye")
    holder.close()


def case_second_instance():
    # A second start while one runs (and builds) must leave it alone: no purge
    # of its temporary archive or unfinished copy, no announcement, no port.
    listener = Listener()
    first = Program()
    try:
        first.wait_port()
        # The trial start's Hello and Bye, then the Hello of the run.
        listener.collect(2.0, until=lambda ms: len([m for m in ms if m.kind == "Hello"]) >= 2)
        hellos, byes = len(listener.of_kind("Hello")), len(listener.of_kind("Bye"))
        check(hellos == 2, "the first start sent %d Hellos" % hellos)
        busy = {"/tmp/ZELbuild1maintenance": b"archive being built",
                COLLECTIONS + ".gathering_Busy01": b"copy being moved",
                COLLECTIONS + "done.zip": b"finished collection"}
        for path, data in busy.items():
            with open(path, "wb") as f:
                f.write(data)
        start = time.time()
        code, said = run_saying([], timeout=10)
        check(code == 2, "the second start exited %s, want 2" % code)
        check(time.time() - start < 5, "the second start took %.1f s" % (time.time() - start))
        check_said(said, "caretakerd: another caretakerd is running (pid %d" % first.proc.pid)
        check_log_has("another caretakerd is running")
        for path, data in busy.items():
            with open(path, "rb") as f:
                check(f.read() == data, "%s was touched" % path)
        listener.collect(0.5)
        check(len(listener.of_kind("Hello")) == hellos, "the second start announced itself")
        check(len(listener.of_kind("Bye")) == byes, "a Bye was sent")
        code, data = post("<zel:ServiceFetchInformationRequest/>")
        check(code == 200 and b"ServiceFetchInformationResponse" in data,
              "the first one no longer answers: %s %r" % (code, data[:200]))
        check(first.proc.poll() is None, "the first one ended")
        # -testwsdd and -justinitshm take no lock.
        check(run(["-justinitshm"]) == 0, "-justinitshm beside a running service")
        code, _ = first.terminate(10)
        check(code == 0, "exit %s after SIGTERM" % code)
    finally:
        first.kill()


def case_fd_limit():
    # The soft descriptor limit is raised to the hard one at start: with a
    # soft limit of 256, 250 open connections (from several addresses, each
    # within its per-client share, all within the requests served at once)
    # and the service's own descriptors still leave room to serve one more.
    p = Program(prefix=["prlimit", "--nofile=256:8192"])
    idle = []
    try:
        p.wait_port()
        with open("/proc/%d/limits" % p.proc.pid) as f:
            line = [l for l in f if l.startswith("Max open files")][0]
        check(line.split()[3:5] == ["8192", "8192"], "limits: %r" % line)
        for i in range(250):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.%d" % (2 + i // 50), 0))
            s.connect(("127.0.0.1", 8070))
            idle.append(s)
        deadline = time.time() + 10
        while len(os.listdir("/proc/%d/fd" % p.proc.pid)) < 256 and time.time() < deadline:
            time.sleep(0.05)
        check(len(os.listdir("/proc/%d/fd" % p.proc.pid)) >= 256, "the connections were not taken")
        code, data = post("<zel:ServiceFetchInformationRequest/>")
        check(code == 200, "with 250 connections open: HTTP %d %r" % (code, data[:200]))
        for s in idle:
            s.close()
        idle = []
        code, _ = p.terminate(10)
        check(code == 0, "exit %s after SIGTERM" % code)
    finally:
        for s in idle:
            s.close()
        p.kill()


def case_session():
    host = socket.gethostname()
    listener = Listener()
    p = Program()
    try:
        p.wait_port()
        check_idle_priorities(p.proc.pid, 4)
        deadline = time.time() + 5
        while not p.said() and time.time() < deadline:
            time.sleep(0.05)
        check_said(p.said(), "caretakerd: service running on TCP port 8070, announced as "
                   "http://127.0.0.1:8070")

        code, data = post("<zel:ServiceFetchInformationRequest/>")
        check(code == 200, "ServiceFetchInformation: HTTP %d %s" % (code, data[:300]))
        check(b"<ServiceVersion>1.0</ServiceVersion>" in data and
              b"<SoftwareVersion>1.0.1.16</SoftwareVersion>" in data and
              ("<Name>%s</Name>" % host).encode() in data, data)

        code, data = post("<zel:LogListRequest/>")
        check(code == 200, "LogList: HTTP %d" % code)
        for t in (b"harborchannel1", b"systemlogs", b"kestleagentlogs"):
            check(b"<Type>" + t + b"</Type>" in data, "LogList lacks %s: %s" % (t, data[:600]))

        out = "/tmp/fetch.dime"
        code, data = post("<zel:LogCreateAndFetchCollectionRequest>%s<LogFilePath>/home/me"
                          "</LogFilePath>%s</zel:LogCreateAndFetchCollectionRequest>" % (
                              sources("harborchannel1", "systemlogs"), status("job1",
                                                                              "ct_loggather")),
                          out_path=out)
        check(code == 200, "LogCreateAndFetchCollection: HTTP %d %s" % (code, data[:300]))
        parts = parse_dime(data)
        check(len(parts) == 2, "DIME parts: %d" % len(parts))
        check(parts[1][1] == "application/zip", "attachment type %r" % parts[1][1])
        with open("/tmp/fetched.zip", "wb") as f:
            f.write(parts[1][2])
        r = subprocess.run(["unzip", "-t", "/tmp/fetched.zip"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        check(r.returncode == 0, "unzip -t: %s" % r.stdout)
        names = zipfile.ZipFile("/tmp/fetched.zip").namelist()
        check(any("cardlog_2014-03-01__08-00-00.txt" in n for n in names), names)
        check(any(n.endswith("syslog") for n in names), names)

        code, data = post("<zel:LogStatusRequest/>")
        check(code == 200 and b"<CommandID>job1</CommandID>" in data and
              b"cs_finished" in data, "LogStatus: %s" % data[:600])

        code, data = post("<zel:LogListCollectionsRequest/>")
        collections = re.findall(rb"<LogCollection>([^<]*)</LogCollection>", data)
        check(code == 200 and len(collections) == 1 and
              collections[0].startswith(b"gathered_logs_"), "LogListCollections: %s" % data)
        name = collections[0].decode()
        check(os.path.exists(COLLECTIONS + name), "collection file missing")

        code, data = post("<zel:LogDeleteCollectionRequest><LogFileName>%s</LogFileName>"
                          "</zel:LogDeleteCollectionRequest>" % name)
        check(code == 200, "LogDeleteCollection: HTTP %d %s" % (code, data[:300]))
        check(not os.path.exists(COLLECTIONS + name), "collection not deleted")
        code, data = post("<zel:LogListCollectionsRequest/>")
        check(code == 200 and b"<LogCollection>" not in data, data)

        # Nothing outside the collections folder is served.
        with open("/var/opt/secret.zip", "w") as f:
            f.write("secret")
        for name in ("../secret.zip", "/var/opt/secret.zip", "../../../etc/opt/ZEL/Harbor/Service.conf"):
            code, data = post("<zel:LogFetchCollectionRequest><ClientPath>/x</ClientPath><LogFileName>"
                              "%s</LogFileName></zel:LogFetchCollectionRequest>" % name)
            check(code == 500 and b"secret" not in data and b"NumberOfCards" not in data,
                  "LogFetchCollection %s: HTTP %d %s" % (name, code, data[:200]))
            code, data = post("<zel:LogDeleteCollectionRequest><LogFileName>%s</LogFileName>"
                              "</zel:LogDeleteCollectionRequest>" % name)
            check(code == 500, "LogDeleteCollection %s: HTTP %d" % (name, code))
        check(os.path.exists("/var/opt/secret.zip"), "a file outside the folder was deleted")

        check_operator_tools()

        code, wsdl = get("?WSDL")
        check(code == 200 and b"definitions" in wsdl and b"LogCreateAndFetchCollection" in wsdl,
              "?WSDL: %d %s" % (code, wsdl[:200]))
        code, info = get("?info")
        check(code == 200 and b"Maintenance Version=1.0.1.16" in info, "?info: %s" % info[:300])

        # The trial start announced and withdrew one identity, the run another.
        listener.collect(0.5)
        hellos, byes = listener.of_kind("Hello"), listener.of_kind("Bye")
        check(len(hellos) == 2 and len(byes) == 1, "Hello %d, Bye %d" % (len(hellos), len(byes)))
        check(byes[0].endpoint() == hellos[0].endpoint() != hellos[1].endpoint(),
              "trial and run endpoints")
        matches = probe()
        check(len(matches) == 1, "ProbeMatches: %d" % len(matches))
        check_announcement(matches[0], host, "http://127.0.0.1:8070")
        check(matches[0].endpoint() == hellos[1].endpoint(), "ProbeMatch of another endpoint")
        check(probe(types="software_name__OTHER", seconds=1) == [], "a foreign type matched")

        code, _ = p.terminate(10)
        check(code == 0, "exit %s" % code)
        check_no_leftovers()
        listener.collect(0.5)
        check(len(listener.of_kind("Bye")) == 2, "no Bye at shutdown")
        read_segment()  # every record chain parses
    finally:
        p.kill()


def as_nobody(code, *args, stdout=None):
    """Runs Python code as uid/gid 65534, as a local user without rights would."""
    def drop():
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)
    return subprocess.Popen(["/usr/bin/python3", "-c", code] + [str(a) for a in args],
                            preexec_fn=drop, stdout=stdout)


TRUNCATE_LOOP = """
import os, sys, time
end, i = time.time() + float(sys.argv[2]), 0
while time.time() < end:
    fd = os.open(sys.argv[1], os.O_WRONLY)
    os.ftruncate(fd, (0, 8192)[i % 2])
    os.close(fd)
    i += 1
    time.sleep(0.01)
print(i)
"""

HOLD_LOCK = """
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.flock(fd, fcntl.LOCK_SH)
print("locked", flush=True)
time.sleep(60)
"""

FETCH_MISSING = ("<zel:LogFetchCollectionRequest><ClientPath>/x</ClientPath><LogFileName>"
                 "missing.zip</LogFileName></zel:LogFetchCollectionRequest>")


def check_segment_sound():
    st = os.lstat(SEGMENT)
    check(stat_module.S_ISREG(st.st_mode) and st.st_uid == 0 and st.st_nlink == 1,
          "the segment is not root's own file: %o uid %d" % (st.st_mode, st.st_uid))
    check(st.st_mode & 0o7777 == 0o666, "segment mode %o" % (st.st_mode & 0o7777))
    check(st.st_size == 4 * 1024 * 1024, "segment size %d" % st.st_size)
    log_texts()  # the record chains parse


def case_segment_attacks():
    # 1. A link planted at the segment's name before the start.
    target = "/var/log/planted_target"
    with open(target, "w") as f:
        f.write("keep")
    os.chmod(target, 0o644)
    planter = as_nobody("import os, sys; os.symlink(sys.argv[1], sys.argv[2])", target, SEGMENT)
    check(planter.wait(10) == 0 and os.path.islink(SEGMENT), "could not plant the link")
    p = Program()
    try:
        p.wait_port()
        check_segment_sound()
        check_log_has(" *** START LOGGING *** ")
        with open(target) as f:
            check(f.read() == "keep", "the link's target was written")

        # 2. The segment truncated again and again while requests are served.
        attacker = as_nobody(TRUNCATE_LOOP, SEGMENT, 3, stdout=subprocess.PIPE)
        failures = []

        def client():
            while attacker.poll() is None:
                code, _ = post("<zel:LogListRequest/>")
                code2, _ = post(FETCH_MISSING)
                if code != 200 or code2 != 500:
                    failures.append((code, code2))
        clients = [threading.Thread(target=client) for _ in range(3)]
        for t in clients:
            t.start()
        out, _ = attacker.communicate(timeout=20)
        for t in clients:
            t.join(30)
        check(attacker.returncode == 0 and int(out) > 50, "the attacker failed: %s" % out)
        check(p.proc.poll() is None, "the service died: %s" % p.proc.returncode)
        check(not failures, "requests failed during the attack: %s" % failures[:5])
        # Wiped once more; what is in the segment now was written afterwards.
        # (A re-open that failed under the attack is tried again after a second.)
        time.sleep(1.2)
        fd = os.open(SEGMENT, os.O_WRONLY)
        os.ftruncate(fd, 0)
        os.close(fd)
        code, _ = post(FETCH_MISSING)
        check(code == 500, "fetch after the attack: HTTP %d" % code)
        check_segment_sound()
        check_log_has("could not find requested logfile for streaming.")
        code, _ = p.terminate(10)
        check(code == 0, "exit %s" % code)
    finally:
        p.kill()

    # 3. The segment's lock held by someone else at two starts in a row.
    holder = as_nobody(HOLD_LOCK, SEGMENT, stdout=subprocess.PIPE)
    try:
        check(holder.stdout.readline().strip() == b"locked", "the holder got no lock")
        for _ in range(2):
            start = time.time()
            p = Program()
            try:
                p.wait_port(timeout=10)
                check(time.time() - start < 8, "the start took %.1f s" % (time.time() - start))
                check_log_has("the segment lock stayed busy")
                check_segment_sound()
                code, _ = p.terminate(10)
                check(code == 0, "exit %s" % code)
            finally:
                p.kill()
    finally:
        holder.kill()
        holder.wait()


def post_saving_head(body, out_path):
    """POSTs one SOAP body as the README shows it, saving the answer with its
    HTTP head (curl -i -o)."""
    subprocess.run(["curl", "-s", "-i", "-o", out_path, "-H", "Content-Type: text/xml; charset=utf-8",
                    "--data-binary", "@-", "http://127.0.0.1:8070/"],
                   input=(ENVELOPE % body).encode(), check=True, timeout=60)


def job_state(command_id):
    code, data = post("<zel:LogStatusRequest/>")
    check(code == 200, "LogStatus: HTTP %d" % code)
    m = re.search(rb"<CommandID>%s</CommandID>.*?<CommandStatus>(\w+)</CommandStatus>.*?"
                  rb"<ProgressPercent>([^<]*)</ProgressPercent>" % command_id.encode(), data, re.S)
    check(m, "no job %s in %s" % (command_id, data[:600]))
    return m.group(1).decode(), float(m.group(2))


def check_operator_tools():
    """The README's client recipes against the running service: the command
    type each collection operation expects, the DIME extraction script on a
    real answer and on a fault, and the log reader on the live log."""
    extract = os.path.join(SOURCE_DIR, "scripts", "dime_extract.py")
    r = subprocess.run(["ss", "-ltnup"], stdout=subprocess.PIPE, text=True, timeout=10)
    mine = [l for l in r.stdout.splitlines() if '"caretakerd"' in l]
    check(any(l.startswith("tcp") and "LISTEN" in l and ":8070 " in l for l in mine) and
          any(l.startswith("udp") and ":3702 " in l for l in mine), "ss -ltnup: %s" % r.stdout)
    # Faults are plain SOAP with HTTP 500, a sender's fault too.
    code, data = post('<zel:LogCreateCollectionRequest><Sources xsi:nil="true" xmlns:xsi='
                      '"http://www.w3.org/2001/XMLSchema-instance"/></zel:LogCreateCollectionRequest>')
    check(code == 500 and b"no logs for gathering provided" in data, "nil Sources: %d %s" % (code, data[:300]))
    # A two-phase type on an operation that only builds never reaches its second phase.
    code, data = post("<zel:LogCreateCollectionRequest>%s%s</zel:LogCreateCollectionRequest>" % (
        sources("systemlogs"), status("gather1", "ct_loggather")))
    check(code == 200 and job_state("gather1") == ("cs_running", 50.0),
          "ct_loggather job of LogCreateCollection %s" % (job_state("gather1"),))
    code, _ = post("<zel:LogDeleteAllCollectionsRequest/>")
    code, data = post("<zel:LogCreateCollectionRequest>%s%s</zel:LogCreateCollectionRequest>" % (
        sources("systemlogs"), status("collect1", "ct_collectlog")))
    check(code == 200, "LogCreateCollection: HTTP %d %s" % (code, data[:300]))
    check(job_state("collect1") == ("cs_finished", 100.0), "ct_collectlog job %s" % (job_state("collect1"),))
    code, data = post("<zel:LogListCollectionsRequest/>")
    name = re.findall(rb"<LogCollection>([^<]*)</LogCollection>", data)[0].decode()

    post_saving_head("<zel:LogFetchCollectionRequest><ClientPath>/home/me</ClientPath><LogFileName>%s"
                     "</LogFileName>%s</zel:LogFetchCollectionRequest>" % (name, status("fetch1", "ct_fetchlog")),
                     "/tmp/answer.dime")
    r = subprocess.run(["/usr/bin/python3", extract, "/tmp/answer.dime", "/tmp/collection.zip"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
    check(r.returncode == 0, "dime_extract: %s" % r.stderr)
    check("/home/me/" + name in r.stdout, "dime_extract names no destination: %s" % r.stdout)
    r = subprocess.run(["unzip", "-tq", "/tmp/collection.zip"], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    check(r.returncode == 0, "unzip -t of the extracted collection: %s" % r.stdout)
    with open(COLLECTIONS + name, "rb") as a, open("/tmp/collection.zip", "rb") as b:
        check(a.read() == b.read(), "the extracted collection differs from the stored one")
    deadline = time.time() + 5
    while job_state("fetch1")[0] != "cs_finished" and time.time() < deadline:
        time.sleep(0.05)
    check(job_state("fetch1") == ("cs_finished", 100.0), "ct_fetchlog job %s" % (job_state("fetch1"),))

    post_saving_head("<zel:LogFetchCollectionRequest><ClientPath>/x</ClientPath><LogFileName>none.zip"
                     "</LogFileName></zel:LogFetchCollectionRequest>", "/tmp/fault.dime")
    r = subprocess.run(["/usr/bin/python3", extract, "/tmp/fault.dime", "/tmp/none.zip"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
    check(r.returncode == 1 and "could not find requested logfile" in r.stderr and
          len(r.stderr.splitlines()) == 1 and not os.path.exists("/tmp/none.zip"),
          "dime_extract on a fault: %d %s" % (r.returncode, r.stderr))
    code, _ = post("<zel:LogDeleteAllCollectionsRequest/>")
    check(code == 200, "LogDeleteAllCollections: HTTP %d" % code)

    check_readme_recipes()

    reader = os.path.join(SOURCE_DIR, "libzellog", "tools", "read_segment.py")
    r = subprocess.run(["/usr/bin/python3", reader, "MaintenanceServerLog1"], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=30)
    check(r.returncode == 0 and r.stderr == "", "read_segment: %d %s" % (r.returncode, r.stderr))
    lines = r.stdout.splitlines()
    check(any(" *** START LOGGING *** " in l for l in lines), "no start banner in %s" % lines[:8])
    check(all(re.match(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d [0-9a-f]{8} -?\d+ ", l)
              for l in lines), "a line without its time: %s" % lines[:4])


def check_readme_recipes():
    """The README's code blocks work as copied: the curl helper with the
    create-and-fetch recipe, and the zeep client pointed at this machine."""
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        blocks = re.findall(r"```(?:sh|python)\n(.*?)```", f.read(), re.S)
    helper = [b for b in blocks if "soap() {" in b]
    fetch = [b for b in blocks if "LogCreateAndFetchCollectionRequest" in b]
    zeep = [b for b in blocks if "create_service" in b]
    check(len(helper) == 1 and len(fetch) == 1 and len(zeep) == 1, "README blocks not found")
    work = tempfile.mkdtemp(dir="/tmp")
    os.symlink(os.path.join(SOURCE_DIR, "scripts"), os.path.join(work, "scripts"))
    r = subprocess.run(["bash", "-euo", "pipefail", "-c", helper[0] + fetch[0]], cwd=work,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    check(r.returncode == 0 and "syslog" in r.stdout, "README fetch recipe: %s" % r.stdout)
    r = subprocess.run(["unzip", "-tq", os.path.join(work, "collection.zip")], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    check(r.returncode == 0, "README fetch recipe, unzip -t: %s" % r.stdout)
    code = zeep[0].replace("http://192.168.1.20:8070/", "http://127.0.0.1:8070/")
    r = subprocess.run(["/usr/bin/python3", "-c", code], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=60)
    check(r.returncode == 0 and "\nsystemlogs " in r.stdout and "harborchannel1 2014-" in r.stdout,
          "README zeep recipe: %s" % r.stdout)
    shutil.rmtree(work)


def silent_client():
    s = socket.create_connection(("127.0.0.1", 8070))
    return s  # says nothing


def case_sigterm_download():
    # A large collection downloaded slowly, and a client that says nothing.
    with zipfile.ZipFile(COLLECTIONS + "big.zip", "w", zipfile.ZIP_STORED) as z:
        z.writestr("random.bin", os.urandom(32 * 1024 * 1024))
    listener = Listener()
    p = Program()
    try:
        p.wait_port()
        quiet = silent_client()
        body = ENVELOPE % ("<zel:LogFetchCollectionRequest><ClientPath>/x</ClientPath>"
                           "<LogFileName>big.zip</LogFileName></zel:LogFetchCollectionRequest>")
        download = subprocess.Popen(["curl", "-s", "-o", "/tmp/partial", "--limit-rate", "1M",
                                     "-H", "Content-Type: text/xml", "--data-binary", body,
                                     "http://127.0.0.1:8070/"])
        deadline = time.time() + 10
        while time.time() < deadline and (not os.path.exists("/tmp/partial") or
                                          os.path.getsize("/tmp/partial") < 100000):
            time.sleep(0.05)
        check(os.path.exists("/tmp/partial") and os.path.getsize("/tmp/partial") >= 100000,
              "the download did not start")
        check_idle_priorities(p.proc.pid, 5)
        code, took = p.terminate(8)
        check(code == 0, "exit %s" % code)
        check(took < 6, "shutdown took %.1f s" % took)
        listener.collect(0.5)
        check(listener.of_kind("Bye"), "no Bye")
        download.kill()
        download.wait()
        quiet.close()
        check_no_leftovers()
        read_segment()
    finally:
        p.kill()


def case_sigterm_build():
    # SIGTERM while an archive is being built: the temporary archive goes and
    # no incomplete collection appears.
    with open("/var/log/big.log", "wb") as f:
        chunk = os.urandom(1024 * 1024)
        for _ in range(96):
            f.write(chunk[::-1] if _ % 2 else chunk)
    p = Program()
    try:
        p.wait_port()
        quiet = silent_client()
        body = ENVELOPE % ("<zel:LogCreateCollectionRequest>%s%s</zel:LogCreateCollectionRequest>"
                           % (sources("systemlogs"), status("big", "ct_collectlog")))
        build = subprocess.Popen(["curl", "-s", "-o", "/dev/null", "-H", "Content-Type: text/xml",
                                  "--data-binary", body, "http://127.0.0.1:8070/"])
        deadline = time.time() + 10
        while time.time() < deadline and not temp_archives():
            time.sleep(0.01)
        check(temp_archives(), "no temporary archive appeared")
        code, took = p.terminate(8)
        check(code == 0, "exit %s" % code)
        check(took < 6, "shutdown took %.1f s" % took)
        build.kill()
        build.wait()
        quiet.close()
        check_no_leftovers()
        read_segment()
    finally:
        p.kill()


PRODUCT_HOME = "/var/opt/home/harbor"
ROOT_ONLY = "/var/opt/rootonly"
EXCHANGE = """import ctypes, sys, time
libc = ctypes.CDLL(None, use_errno=True)
end = time.time() + 60
while time.time() < end:
    libc.renameat2(-100, sys.argv[1].encode(), -100, sys.argv[2].encode(), 2)
"""


def as_product_user(*command, wait=True):
    cmd = ["setpriv", "--reuid", "1500", "--regid", "1500", "--clear-groups"] + list(command)
    return subprocess.run(cmd, timeout=20).returncode if wait else subprocess.Popen(cmd)


def holding(path, marker):
    """Whether an entry of the archive holds `marker` in its data."""
    z = zipfile.ZipFile(path)
    return any(marker in z.read(n) for n in z.namelist())


def case_product_user():
    # The product user harbor (uid 1500, home inside the fixture) keeps the
    # logs of both products; beside them lies a tree that only root can read.
    with open("/etc/passwd") as f:
        passwd = f.read() + "harbor:x:1500:1500:harbor:%s:/bin/false\n" % PRODUCT_HOME
    with open("/tmp/passwd", "w") as f:
        f.write(passwd)
    subprocess.run(["mount", "--bind", "/tmp/passwd", "/etc/passwd"], check=True)
    for product in ("Harbor", "Kestle"):
        with open("/etc/opt/ZEL/%s/Service.conf" % product, "a") as f:
            f.write("Username=harbor\n")
    os.chmod("/etc/opt/ZEL/Harbor/Service.conf", 0o600)
    files = {"Kestle/agent.conf": "harbor agent\n",
             "logwatched/BrixLog1/cardlog_2014-03-01__08-00-00.txt": "harbor card\n"}
    for top, text in ((PRODUCT_HOME + "/.ZEL/", "harbor"), (ROOT_ONLY + "/", "rootsecret")):
        for name, content in files.items():
            os.makedirs(os.path.dirname(top + name), exist_ok=True)
            with open(top + name, "w") as f:
                f.write(content.replace("harbor", text))
    subprocess.run(["chown", "-R", "1500:1500", PRODUCT_HOME], check=True)
    subprocess.run(["chmod", "-R", "go-rwx", ROOT_ONLY], check=True)
    stamp_mtimes("/var/opt")

    p = Program()
    try:
        p.wait_port()
        # ~/.ZEL made a link to the root-only tree.
        zel = PRODUCT_HOME + "/.ZEL"
        check(as_product_user("sh", "-c", "mv %s %s.own && ln -s %s %s" % (zel, zel, ROOT_ONLY, zel))
              == 0, "could not lay the link as harbor")
        code, data = post("<zel:LogCreateAndFetchCollectionRequest>%s<LogFilePath>/x</LogFilePath>"
                          "%s</zel:LogCreateAndFetchCollectionRequest>" % (
                              sources("kestleagentfiles", "harborchannel1", "systemconfigurations"),
                              status("u1", "ct_loggather")))
        check(code == 200, "LogCreateAndFetchCollection: HTTP %d %s" % (code, data[:300]))
        with open("/tmp/user.zip", "wb") as f:
            f.write(parse_dime(data)[1][2])
        check(not holding("/tmp/user.zip", b"rootsecret"), "root's files through a link of harbor's")
        # Root's own configuration, packed after on the same thread, is whole.
        check(holding("/tmp/user.zip", b"NumberOfCards"), "root's configuration is missing")

        # The agent folder exchanged with a link to a root-only folder while
        # collections are built.
        check(as_product_user("sh", "-c", "rm %s && mv %s.own %s && ln -s %s/Kestle %s/.swap" % (
            zel, zel, zel, ROOT_ONLY, zel)) == 0, "could not restore the folder as harbor")
        swapper = as_product_user("/usr/bin/python3", "-c", EXCHANGE, zel + "/Kestle", zel + "/.swap",
                                  wait=False)
        try:
            for n in range(100):
                code, data = post("<zel:LogCreateCollectionRequest>%s</zel:LogCreateCollectionRequest>"
                                  % sources("kestleagentfiles"))
                check(code == 200, "LogCreateCollection: HTTP %d %s" % (code, data[:300]))
        finally:
            swapper.kill()
            swapper.wait()
        built = [COLLECTIONS + n for n in os.listdir(COLLECTIONS) if n.endswith(".zip")]
        check(len(built) >= 100, "collections built: %d" % len(built))
        leaked = [b for b in built if holding(b, b"rootsecret")]
        check(not leaked, "%d of %d collections held root's files" % (len(leaked), len(built)))
        for path in built:  # some are empty, which unzip -t calls a warning
            os.unlink(path)
        code, _ = p.terminate(10)
        check(code == 0, "exit %s" % code)
        check_no_leftovers()
    finally:
        p.kill()


# ---------------------------------------------------------------- request front

def http_post(body, content_type="text/xml; charset=utf-8"):
    body = body.encode() if isinstance(body, str) else body
    return (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
            % (content_type.encode(), len(body)) + body)


def exchange(data, source=None, timeout=3):
    """Sends raw bytes; returns (reply, seconds until the service closed)."""
    s = socket.create_connection(("127.0.0.1", 8070), timeout=timeout,
                                 source_address=(source, 0) if source else None)
    start = time.time()
    reply = b""
    try:
        s.sendall(data)
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            reply += piece
    except socket.timeout:
        pass
    finally:
        s.close()
    return reply, time.time() - start


def status_of(reply):
    return int(reply[9:12]) if reply.startswith(b"HTTP/1.1 ") else 0


def sanitized(pid):
    """True when the program runs with AddressSanitizer's run-time."""
    with open("/proc/%d/maps" % pid) as f:
        return "libasan" in f.read()


def figures(pid):
    """Threads, descriptors and resident KiB of the process."""
    with open("/proc/%d/status" % pid) as f:
        rss = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
    return (len(os.listdir("/proc/%d/task" % pid)), len(os.listdir("/proc/%d/fd" % pid)), rss)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def settled(pid, start, seconds=5):
    """Figures once threads and descriptors are back at `start` (bounded)."""
    deadline = time.time() + seconds
    now = figures(pid)
    while time.time() < deadline and (now[0] != start[0] or now[1] != start[1] or
                                      now[2] - start[2] > 8192):
        time.sleep(0.05)
        now = figures(pid)
    return now


def case_front():
    # Malformed, oversized and piled-up requests each get an answer at once,
    # and the service gives back what they held.
    p = Program()
    try:
        p.wait_port()
        pid = p.proc.pid
        code, _ = post("<zel:LogListRequest/>")
        check(code == 200, "LogList: HTTP %d" % code)
        time.sleep(0.3)
        start = figures(pid)

        cut = (ENVELOPE % "").split("</SOAP-ENV:Body>")[0] + "<x"
        chunked = (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
                   b"Transfer-Encoding: chunked\r\n\r\n-1\r\n<a/>\r\n")
        for name, data in [("not xml", http_post("hello world")), ("open", http_post("<a>")),
                           ("mismatch", http_post("<a></b>")),
                           ("declaration", http_post("<?xml version='1.0'?><x/>")),
                           ("cut tag", http_post("<not-xml")), ("cut envelope", http_post(cut)),
                           ("chunk -1", chunked),
                           ("too large", http_post(ENVELOPE % ("<zel:LogDeleteCollectionRequest>"
                                                             "<LogFileName>%s</LogFileName>"
                                                             "</zel:LogDeleteCollectionRequest>"
                                                             % ("a" * 70000))))]:
            reply, took = exchange(data)
            check(400 <= status_of(reply) <= 599, "%s: %r" % (name, reply[:200]))
            check(took < 1, "%s: answered after %.1f s" % (name, took))

        # The largest request the limit lets in, as costly as it can be made.
        head = (ENVELOPE % "<zel:LogListRequest ").split("<zel:LogListRequest ")[0] + "<zel:LogListRequest "
        tail = "/></SOAP-ENV:Body></SOAP-ENV:Envelope>"
        attributes, i = [], 0
        while len(head) + sum(map(len, attributes)) + len(tail) + 12 <= 65536:
            attributes.append('a%d="" ' % i)
            i += 1
        before = cpu_seconds(pid)
        reply, took = exchange(http_post(head + "".join(attributes) + tail), timeout=30)
        cost = cpu_seconds(pid) - before
        print("worst request: %d attributes, %.2f s CPU, %.2f s" % (i, cost, took))
        check(status_of(reply) == 200, "worst request: %r" % reply[:200])
        check(cost < 1, "worst request cost %.2f s of CPU" % cost)

        # 256 half-sent requests from five addresses fill the service; the
        # next connection is answered 503 at once.
        held = []
        for n in range(256):
            s = socket.create_connection(("127.0.0.1", 8070), timeout=5,
                                         source_address=("127.0.1.%d" % (1 + n // 64), 0))
            s.sendall(b"POST / HTTP/1.1\r\n")
            held.append(s)
        deadline = time.time() + 5
        while time.time() < deadline and figures(pid)[0] < start[0] + 256:
            time.sleep(0.05)
        busy = figures(pid)
        reply, took = exchange(http_post(ENVELOPE % "<zel:LogListRequest/>"), source="127.0.2.1")
        check(status_of(reply) == 503 and took < 1, "beyond the limit: %r after %.1f s" % (reply[:100], took))
        for s in held:
            s.close()
        after = settled(pid, start)
        print("threads/descriptors/KiB: start %s, 256 held %s, after %s" % (start, busy, after))
        check(after[:2] == start[:2], "threads or descriptors not back: %s vs %s" % (after, start))
        # A sanitizer's allocator keeps freed memory in quarantine.
        if not sanitized(pid):
            check(after[2] - start[2] <= 8192, "memory not back: %s vs %s" % (after, start))
        code, _ = post("<zel:LogListRequest/>")
        check(code == 200, "LogList afterwards: HTTP %d" % code)
        code, took = p.terminate(8)
        check(code == 0, "exit %s" % code)
    finally:
        p.kill()


CASES = {
    "justinitshm": (case_justinitshm, {}),
    "argv": (case_argv, {}),
    "testwsdd": (case_testwsdd, {}),
    "testwsdd_fails": (case_testwsdd_fails, {"route": False}),
    "network_conf": (case_network_conf, {"route": False}),
    "network_conf_foreign_mac": (case_network_conf_foreign_mac, {"route": False}),
    "hostname": (case_hostname, {"uts": True}),
    "two_addresses": (case_two_addresses, {}),
    "nice": (case_nice, {}),
    "purge": (case_purge, {}),
    "port_taken": (case_port_taken, {}),
    "second_instance": (case_second_instance, {}),
    "fd_limit": (case_fd_limit, {}),
    "early_signal": (case_early_signal, {}),
    "session": (case_session, {}),
    "sigterm_download": (case_sigterm_download, {}),
    "sigterm_build": (case_sigterm_build, {}),
    "segment_attacks": (case_segment_attacks, {}),
    "product_user": (case_product_user, {}),
    "front": (case_front, {}),
}


def inside(name):
    function, options = CASES[name]
    prepare_namespace(options.get("route", True))
    try:
        function()
    finally:
        if os.environ.get("E2E_DEBUG") and os.path.exists(SEGMENT):
            for text in log_texts()[-int(os.environ["E2E_DEBUG"]):]:
                print("log:", text[:300])


def main():
    global SOURCE_DIR, BINARY
    if len(sys.argv) >= 5 and sys.argv[1] == "--inside":
        SOURCE_DIR, BINARY = sys.argv[2], sys.argv[3]
        try:
            inside(sys.argv[4])
        except Failure as e:
            print("FAIL %s: %s" % (sys.argv[4], e))
            return 1
        except Exception:
            traceback.print_exc()
            return 1
        return 0

    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    source, binary, names = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3:]
    if os.geteuid() != 0:
        print("needs root (namespaces, ports, scheduling)")
        return 1
    running = []
    for name in names:
        flags = ["-m", "-n", "--propagation", "private"]
        if CASES[name][1].get("uts"):
            flags.append("-u")
        cmd = ["unshare"] + flags + ["/usr/bin/python3", os.path.abspath(__file__), "--inside",
                                     source, binary, name]
        running.append((name, time.time(), subprocess.Popen(cmd, stdout=subprocess.PIPE,
                                                            stderr=subprocess.STDOUT)))
    failed = 0
    for name, start, proc in running:
        output, _ = proc.communicate()
        ok = proc.returncode == 0
        failed += not ok
        print("%s %s (%.1f s)" % ("ok  " if ok else "FAIL", name, time.time() - start))
        if not ok or os.environ.get("E2E_DEBUG"):
            sys.stdout.write(output.decode(errors="replace"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
