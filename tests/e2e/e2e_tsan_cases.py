"""End-to-end case for a ThreadSanitizer build (-DZEL_SANITIZE=thread): the
real program, with the tree's suppressions, stopped by SIGTERM while it
starts, while many clients are served and while its requests drain. Every
stop must end with 0 and without a report.

Clients bind 127.0.0.5 to 127.0.0.8 (all on lo in the case's network
namespace), so that downloads of four addresses run at once."""
import e2e_support as support
from e2e_support import *  # noqa: F401,F403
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


def answer_of(client):
    return "/tmp/load%d" % client


def size_of(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


class Load:
    """CLIENTS threads, each sending one kind of request after the other
    (kinds and addresses in turn) until stopped. The downloading clients
    take the limits of `rates` in turn (None: no limit)."""

    def __init__(self, name, rates=(None,)):
        self.name, self.rates = name, rates
        self.done = threading.Event()
        self.lock = threading.Lock()
        self.served = dict((k, 0) for k in KINDS)
        self.busy = set()
        self.threads = [threading.Thread(target=self.client, args=(i,)) for i in range(CLIENTS)]
        for t in self.threads:
            t.start()

    def client(self, i):
        kind, source = KINDS[i % len(KINDS)], ADDRESSES[i % len(ADDRESSES)]
        rate = self.rates[(i // len(KINDS)) % len(self.rates)] if kind == "download" else None
        answer = answer_of(i)
        n = 0
        while not self.done.is_set():
            n += 1
            job = "%s-%s-%d-%d" % (self.name, kind, i, n)
            if os.path.exists(answer):
                os.unlink(answer)  # curl makes it with the first byte of the answer
            with self.lock:
                self.busy.add(i)
            try:
                if kind == "info":
                    code, _ = get("?info")
                else:
                    code, _ = post(body_of(kind, job), out_path=answer, source=source, rate=rate)
            except (OSError, subprocess.SubprocessError):
                code = 0
            with self.lock:
                self.busy.discard(i)
                if code == 200 and not self.done.is_set():
                    self.served[kind] += 1

    def arriving(self):
        """How many downloads are arriving right now."""
        with self.lock:
            busy = set(self.busy)
        return len([i for i in busy if KINDS[i % len(KINDS)] == "download" and size_of(answer_of(i)) > 0])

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
        body = (ENVELOPE % fetch_body("slow.zip", job)).encode()
        self.sock.sendall(("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; "
                           "charset=utf-8\r\nContent-Length: %d\r\n\r\n" % len(body)).encode() + body)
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


# What each slow reader has received when the signal comes, and the address
# they share (apart from the load's, whose download places they would take).
SLOW_READ_BYTES = 45000
SLOW_READER_ADDRESS = "127.0.0.9"


def serving_stop(name, rates=(None,), settle=0.5, draining=False):
    """Starts the program, puts the load on it and stops it once every kind
    of request was served, `settle` seconds later; `draining`: once a
    download is arriving after that and three slow readers have received
    SLOW_READ_BYTES each. Returns the seconds from the start until the port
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
        arriving = load.arriving()
        slow = [r.received for r in readers]
        signalled = time.time()
        code = stop(p)
        took = time.time() - signalled
        served = load.finish()
        for reader in readers:
            reader.finish()
        check_clean_stop(p, code, "SIGTERM %s" % name)
        print("%s: started in %.1f s, served %s, %d downloads arriving at the signal%s, stopped in %.1f s" % (
            name, startup, served, arriving,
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
    startups = [serving_stop("serving%d" % n) for n in range(3)]
    # While draining: slow downloads (2 s and 8 s each, and three readers
    # that would take about a minute) and other requests still run when the
    # signal comes; the stop waits a while for them, some end meanwhile, the
    # rest is abandoned (the readers' downloads cut off).
    for n in range(3):
        serving_stop("draining%d" % n, rates=("1M", "256K"), settle=0.2 * n, draining=True)
    # While starting: the signal at points spread over a typical start.
    typical = sorted(startups)[len(startups) // 2]
    delays = [typical * f for f in (0, 0.15, 0.3, 0.45, 0.6, 0.75, 0.9, 1.0, 1.1)]
    for delay in delays:
        starting_stop(delay)
    print("%d stops without a report in %.0f s (typical start %.1f s)" % (
        6 + len(delays), time.time() - began, typical))
