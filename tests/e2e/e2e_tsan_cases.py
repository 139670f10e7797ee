"""End-to-end case for a ThreadSanitizer build (-DZEL_SANITIZE=thread): the
real program, with the tree's suppressions, stopped by SIGTERM while it
starts, while many clients are served and while its requests drain. Every
stop must end with 0 and without a report.

Clients bind 127.0.0.5 to 127.0.0.8 (all on lo in the case's network
namespace), so that downloads of four addresses run at once."""
import e2e_support as support
from e2e_support import *  # noqa: F401,F403
from e2e_front_cases import http_post
from e2e_startup_cases import runs_own_code

# ThreadSanitizer's exit code when it reported something.
TSAN_EXIT = 66
REPORT = "WARNING: ThreadSanitizer"
ADDRESSES = ["127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8"]
CLIENTS = 24
KINDS = ["list", "status", "build", "build_fetch", "download", "info"]
# Bounds for a hang: the instrumented program runs several times slower,
# and in the idle class it waits for a core on a busy machine.
START_BOUND = 90
END_BOUND = 60


def check_instrumented():
    r = subprocess.run(["readelf", "-d", support.BINARY], stdout=subprocess.PIPE,
                       universal_newlines=True, check=True)
    check("libtsan" in r.stdout, "%s is no ThreadSanitizer build" % support.BINARY)


def use_tree_suppressions():
    """The program reads the tree's suppressions (through the path the
    namespace still shows) and reports with the default exit code."""
    path = os.path.join(support.SOURCE_DIR, "cmake", "tsan-suppressions.txt")
    check(os.path.isfile(path), "no suppressions file %s" % path)
    os.environ["TSAN_OPTIONS"] = "suppressions='%s' exitcode=%d" % (path, TSAN_EXIT)
    # As a service runs: without TZ, so that glibc's tzset renews its copy
    # of the default at every local-time conversion.
    os.environ.pop("TZ", None)


def stderr_text(p):
    p.stderr.seek(0)
    return p.stderr.read().decode(errors="replace")


def reports_of(text):
    """The reports in the program's standard error, each as printed."""
    blocks = text.split("==================\n")
    return [b for b in blocks if REPORT in b]


def check_clean_stop(p, code, what):
    """The stop ended with 0 and the program reported nothing; else the
    failure shows the reports, one of each summary line."""
    text = stderr_text(p)
    reports = reports_of(text)
    if code == 0 and not reports and REPORT not in text:
        return
    kinds = {}
    for report in reports:
        summary = re.search(r"^SUMMARY: .*$", report, re.M)
        kinds.setdefault(summary.group(0) if summary else report, report)
    shown = "".join(list(kinds.values())[:12]) if reports else text[-4000:]
    raise Failure("%s: exit %s, %d reports of %d kinds (at most 12 shown)\n%s" % (
        what, "none (still running)" if code is None else code, len(reports), len(kinds), shown))


def stop(p):
    """SIGTERM; returns the exit code, None when the program did not end."""
    p.proc.send_signal(signal.SIGTERM)
    try:
        return p.proc.wait(END_BOUND)
    except subprocess.TimeoutExpired:
        return None


def body_of(kind, job):
    if kind == "list":
        return "<zel:LogListRequest/>"
    if kind == "status":
        return "<zel:LogStatusRequest/>"
    if kind == "build":
        return "<zel:LogCreateCollectionRequest>%s%s</zel:LogCreateCollectionRequest>" % (
            sources("systemlogs", "harborchannel1"), status(job, "ct_collectlog"))
    if kind == "build_fetch":
        return ("<zel:LogCreateAndFetchCollectionRequest>%s<LogFilePath>/x</LogFilePath>%s"
                "</zel:LogCreateAndFetchCollectionRequest>" % (
                    sources("systemlogs", "harborchannel1"), status(job, "ct_loggather")))
    return fetch_body("load.zip", job)


def fetch_body(collection, job):
    return ("<zel:LogFetchCollectionRequest><ClientPath>/x</ClientPath><LogFileName>%s"
            "</LogFileName>%s</zel:LogFetchCollectionRequest>" % (collection, status(job, "ct_fetchlog")))


def http_request(kind, job):
    """The bytes of one request of `kind`."""
    if kind == "info":
        return b"GET /?info HTTP/1.1\r\nHost: x\r\n\r\n"
    return http_post(ENVELOPE % body_of(kind, job))


class Load:
    """CLIENTS threads, each sending one kind of request after the other on
    a new connection each (kinds and addresses in turn) until stopped. The
    downloading clients read at the rates of `rates` in turn (bytes a
    second, None: no limit). The clients of a kind and rate send in waves:
    each waits until the others have their answers, then they connect at
    once, so that the service takes their requests one after the other and
    runs their handlers side by side."""
    PIECE = 65536

    def __init__(self, name, rates=(None,)):
        self.name, self.rates = name, rates
        self.done = threading.Event()
        self.lock = threading.Lock()
        self.served = dict((k, 0) for k in KINDS)
        # Clients with a request under way: the bytes of its answer received so far.
        self.busy = {}
        # A client stuck for END_BOUND breaks its waves: the others then go
        # on without them.
        waves = [(kind, rate) for kind, _, rate in map(self.role_of, range(CLIENTS))]
        self.waves = dict((w, threading.Barrier(waves.count(w), timeout=END_BOUND)) for w in set(waves))
        self.threads = [threading.Thread(target=self.client, args=(i,)) for i in range(CLIENTS)]
        for t in self.threads:
            t.start()

    def role_of(self, i):
        """Client i's kind of request, address and rate."""
        kind = KINDS[i % len(KINDS)]
        rate = self.rates[(i // len(KINDS)) % len(self.rates)] if kind == "download" else None
        return kind, ADDRESSES[i % len(ADDRESSES)], rate

    def client(self, i):
        kind, source, rate = self.role_of(i)
        n = 0
        while not self.done.is_set():
            n += 1
            job = "%s-%s-%d-%d" % (self.name, kind, i, n)
            try:
                self.waves[(kind, rate)].wait()
            except threading.BrokenBarrierError:
                pass
            with self.lock:
                self.busy[i] = 0
            try:
                code = self.exchange(i, http_request(kind, job), source, rate)
            except OSError:
                code = 0
            with self.lock:
                del self.busy[i]
                if code == 200 and not self.done.is_set():
                    self.served[kind] += 1
            if code == 0:
                time.sleep(0.05)  # refused or cut off: the program is stopping

    def exchange(self, i, request, source, rate):
        """One request on a connection of its own, its answer read to the
        end at `rate`; returns the answer's HTTP status (0 if none)."""
        with socket.create_connection(("127.0.0.1", 8070), timeout=END_BOUND,
                                      source_address=(source, 0)) as s:
            s.sendall(request)
            head, received, began = b"", 0, time.time()
            while True:
                piece = s.recv(self.PIECE)
                if not piece:
                    break
                if len(head) < 12:
                    head = (head + piece)[:12]
                received += len(piece)
                with self.lock:
                    self.busy[i] = received
                if rate:
                    time.sleep(max(0.0, received / rate - (time.time() - began)))
        return int(head[9:12]) if head[:9] in (b"HTTP/1.1 ", b"HTTP/1.0 ") else 0

    def arriving(self):
        """How many downloads are arriving right now."""
        with self.lock:
            return len([i for i, received in self.busy.items()
                        if KINDS[i % len(KINDS)] == "download" and received > 0])

    def in_flight(self):
        """The requests of each kind under way."""
        with self.lock:
            kinds = [KINDS[i % len(KINDS)] for i in self.busy]
        return dict((k, kinds.count(k)) for k in KINDS)

    def wait_until(self, p, condition, what, bound=START_BOUND):
        deadline = time.time() + bound
        while time.time() < deadline:
            check(p.proc.poll() is None, "%s: the program ended early: %s\n%s" % (
                self.name, p.proc.returncode, stderr_text(p)[-4000:]))
            if condition():
                return
            time.sleep(0.02)
        raise Failure("%s: %s within %d s (served %s)" % (self.name, what, bound, self.served))

    def wait_all_served(self, p):
        """Until every kind of request was answered at least once."""
        def all_served():
            with self.lock:
                return all(self.served.values())
        self.wait_until(p, all_served, "not every kind of request was served")

    def finish(self):
        self.done.set()
        for wave in self.waves.values():
            wave.abort()
        for t in self.threads:
            t.join(END_BOUND)
        return dict(self.served)


class SlowReader:
    """A client that fetches slow.zip and takes 8 KiB of it every 50 ms: the
    collection is larger than the socket buffers, so the service is still
    sending it (and has read it ahead) when the signal comes."""
    PIECE = 8192
    PAUSE = 0.05

    def __init__(self, source, job):
        self.received = 0
        self.done = threading.Event()
        self.sock = socket.create_connection(("127.0.0.1", 8070), timeout=START_BOUND,
                                             source_address=(source, 0))
        self.sock.sendall(http_post(ENVELOPE % fetch_body("slow.zip", job)))
        self.thread = threading.Thread(target=self.read)
        self.thread.start()

    def read(self):
        try:
            while not self.done.is_set():
                piece = self.sock.recv(self.PIECE)
                if not piece:
                    return
                self.received += len(piece)
                time.sleep(self.PAUSE)
        except OSError:
            pass

    def reading(self):
        return self.thread.is_alive()

    def finish(self):
        self.done.set()
        self.thread.join(END_BOUND)
        self.sock.close()


# Requests of each kind in flight when the signal comes, at least.
IN_FLIGHT = 2
# What each slow reader has received when the signal comes, and the address
# they share (apart from the load's, whose download places they would take).
SLOW_READ_BYTES = 45000
SLOW_READER_ADDRESS = "127.0.0.9"


def serving_stop(name, rates=(None,), settle=0.5, draining=False):
    """Starts the program, puts the load on it and stops it once every kind
    of request was served, `settle` seconds later; `draining`: once a
    download is arriving after that and three slow readers have received
    SLOW_READ_BYTES each. The signal comes with IN_FLIGHT requests of each
    kind in flight. Returns the seconds from the start until the port
    opened."""
    started = time.time()
    p = Program()
    load = None
    readers = []
    try:
        p.wait_port(timeout=START_BOUND)
        startup = time.time() - started
        load = Load(name, rates)
        load.wait_all_served(p)
        time.sleep(settle)
        if draining:
            load.wait_until(p, lambda: load.arriving() > 0, "no download was arriving")
            readers = [SlowReader(SLOW_READER_ADDRESS, "%s-slow-%d" % (name, n)) for n in range(3)]
            load.wait_until(p, lambda: all(r.received >= SLOW_READ_BYTES for r in readers),
                            "the slow readers did not receive %d bytes each" % SLOW_READ_BYTES)
            check(all(r.reading() for r in readers), "a slow reader's download ended before the signal")
        load.wait_until(p, lambda: min(load.in_flight().values()) >= IN_FLIGHT,
                        "never %d requests of each kind in flight at once" % IN_FLIGHT)
        arriving = load.arriving()
        in_flight = load.in_flight()
        slow = [r.received for r in readers]
        signalled = time.time()
        code = stop(p)
        took = time.time() - signalled
        served = load.finish()
        for reader in readers:
            reader.finish()
        check_clean_stop(p, code, "SIGTERM %s" % name)
        print("%s: started in %.1f s, served %s, in flight at the signal %s, %d downloads arriving%s, "
              "stopped in %.1f s" % (name, startup, served, in_flight, arriving,
                                     ", slow readers had %s bytes" % slow if readers else "", took))
        return startup
    finally:
        if load:
            load.done.set()
        for reader in readers:
            reader.done.set()
        p.kill()


def starting_stop(delay):
    """SIGTERM `delay` seconds after the program's own code began."""
    p = Program()
    try:
        deadline = time.time() + START_BOUND
        while not runs_own_code(p.proc.pid) and p.proc.poll() is None:
            check(time.time() < deadline, "the program never mapped its log")
            time.sleep(0.0002)
        time.sleep(delay)
        check_clean_stop(p, stop(p), "SIGTERM %.2f s into the start" % delay)
    finally:
        p.kill()


def case_tsan_stops():
    check_instrumented()
    use_tree_suppressions()
    with zipfile.ZipFile(COLLECTIONS + "load.zip", "w", zipfile.ZIP_STORED) as z:
        z.writestr("random.bin", os.urandom(2 * 1024 * 1024))
    # Larger than the socket buffers of a download (the service's 4 MiB and
    # the client's); what they do not hold is read ahead.
    with zipfile.ZipFile(COLLECTIONS + "slow.zip", "w", zipfile.ZIP_STORED) as z:
        z.writestr("random.bin", os.urandom(8 * 1024 * 1024))
    began = time.time()
    # While serving: quick requests of every kind in flight at the signal.
    # Two handlers of one kind run between the same two locks at once only
    # now and then: the load runs a while before the signal.
    startups = [serving_stop("serving%d" % n, settle=1.5) for n in range(3)]
    # While draining: slow downloads (2 s and 8 s each, and three readers
    # that would take about a minute) and other requests still run when the
    # signal comes; the stop waits a while for them, some end meanwhile, the
    # rest is abandoned (the readers' downloads cut off).
    for n in range(3):
        serving_stop("draining%d" % n, rates=(1 << 20, 256 << 10), settle=0.2 * n, draining=True)
    # While starting: the signal at points spread over a typical start.
    typical = sorted(startups)[len(startups) // 2]
    delays = [typical * f for f in (0, 0.15, 0.3, 0.45, 0.6, 0.75, 0.9, 1.0, 1.1)]
    for delay in delays:
        starting_stop(delay)
    print("%d stops without a report in %.0f s (typical start %.1f s)" % (
        6 + len(delays), time.time() - began, typical))
