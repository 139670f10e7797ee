"""End-to-end cases of jobs and downloads seen by several clients at once:
each client (source address) has jobs of its own, a fault fails only the
request's own job, and no address holds every download place or fills the
job table. Clients bind 127.0.0.5, 127.0.0.6, ... (all on lo in the case's
network namespace)."""
from e2e_support import *  # noqa: F401,F403
from e2e_front_cases import (IDLE_RECORD, allocated_when_idle, check_given_back, exchange, figures, first_figures,
                              http_post, quiet, sanitized, status_of)

A, B, C = "127.0.0.5", "127.0.0.6", "127.0.0.7"
MISSING_FETCH = ("<zel:LogFetchCollectionRequest><ClientPath>/x</ClientPath><LogFileName>nosuch.zip"
                 "</LogFileName>%s</zel:LogFetchCollectionRequest>")


def fetch_body(name, job=None):
    return ("<zel:LogFetchCollectionRequest><ClientPath>/x</ClientPath><LogFileName>%s</LogFileName>"
            "%s</zel:LogFetchCollectionRequest>" % (name, status(job, "ct_fetchlog") if job else ""))


def create_body(job=None, command_type="ct_collectlog", types=("systemlogs",)):
    return "<zel:LogCreateCollectionRequest>%s%s</zel:LogCreateCollectionRequest>" % (
        sources(*types), status(job, command_type) if job else "")


def check_job(source, job, state, error=None, percent=None):
    """The job's state, and its ErrorDetails (None: it has none)."""
    j = job_of(source, job)
    check(j["CommandStatus"] == state, "%s %s: %s, want %s" % (source, job, j, state))
    check(j.get("ErrorDetails") == error, "%s %s: ErrorDetails %r, want %r" % (
        source, job, j.get("ErrorDetails"), error))
    if percent is not None:
        check(float(j["ProgressPercent"]) == percent, "%s %s: %s%%" % (source, job, j["ProgressPercent"]))


def jobs_failed_records():
    """Counts of the "Set N jobs to failed due to SOAP error." records so far."""
    return [int(m.group(1)) for t in log_texts()
            for m in [re.search(r"Set (-?\d+) jobs to failed due to SOAP error\.", t)] if m]


def dechunk(body):
    out, pos = bytearray(), 0
    while True:
        end = body.index(b"\r\n", pos)
        size = int(body[pos:end].split(b";")[0], 16)
        if size == 0:
            return bytes(out)
        out += body[end + 2:end + 2 + size]
        pos = end + 2 + size + 2


class Download:
    """A LogFetchCollection on a socket of its own whose reading the case
    controls; a small receive buffer lets the service's sending stall."""

    def __init__(self, source, name, job=None, rcvbuf=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.bind((source, 0))
        self.sock.connect(("127.0.0.1", 8070))
        self.sock.sendall(http_post(ENVELOPE % fetch_body(name, job)))
        self.data = b""

    def answered(self):
        """Whether the service began the answer (without reading it)."""
        try:
            return bool(self.sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT))
        except BlockingIOError:
            return False

    def read(self, count, timeout=10):
        self.sock.settimeout(timeout)
        while len(self.data) < count:
            piece = self.sock.recv(65536)
            if not piece:
                break
            self.data += piece
        return self.data

    def read_to_end(self, timeout=60, rate=None):
        """Reads until the service closes; at `rate` bytes a second when given."""
        self.sock.settimeout(timeout)
        start = time.time()
        while True:
            piece = self.sock.recv(rate // 10 if rate else 1 << 20)
            if not piece:
                break
            self.data += piece
            if rate:
                ahead = len(self.data) / rate - (time.time() - start)
                if ahead > 0:
                    time.sleep(ahead)
        self.close()
        return self.data

    def status(self):
        return int(self.data[9:12]) if self.data.startswith(b"HTTP/1.1 ") else 0

    def attachment(self):
        head, _, body = self.data.partition(b"\r\n\r\n")
        check(self.status() == 200, "download: %r" % self.data[:300])
        check(b"chunked" in head.lower(), "download not chunked: %r" % head)
        parts = parse_dime(dechunk(body))
        check(len(parts) == 2, "DIME parts: %d" % len(parts))
        return parts[1][2]

    def close(self):
        self.sock.close()


def random_collection(name, kib):
    with zipfile.ZipFile(COLLECTIONS + name, "w", zipfile.ZIP_STORED) as z:
        z.writestr("random.bin", os.urandom(kib * 1024))
    with open(COLLECTIONS + name, "rb") as f:
        return f.read()


def case_jobs_two_clients():
    # Two clients use the README's job ids; each has jobs of its own.
    p = Program()
    try:
        p.wait_port()
        code, data = post(create_body("job1"), source=A)
        check(code == 200, "create from A: HTTP %d %s" % (code, data[:300]))
        check_job(A, "job1", "cs_finished", percent=100.0)
        check(job_of(A, "job1")["ClientIP"] == A, "A's job1: %s" % job_of(A, "job1"))

        code, data = post(create_body("job1"), source=B)
        check(code == 200, "create from B: HTTP %d %s" % (code, data[:300]))
        check(set(jobs_of(B) or {}) == {"job1"}, "B sees %s" % jobs_of(B))
        check_job(B, "job1", "cs_finished", percent=100.0)
        check(job_of(B, "job1")["ClientIP"] == B, "B's job1: %s" % job_of(B, "job1"))

        # B's failing request fails B's job1 only.
        code, data = post(MISSING_FETCH % status("job1", "ct_fetchlog"), source=B)
        check(code == 500, "missing fetch from B: HTTP %d" % code)
        check_job(B, "job1", "cs_failed", "zelmaintenance::ServiceService::LogFetch() could not find "
                  "requested logfile.")
        check_job(A, "job1", "cs_finished", percent=100.0)

        # An id reused at one address: a later success carries no failure
        # text of the earlier request.
        code, _ = post(MISSING_FETCH % status("job2", "ct_fetchlog"), source=A)
        check(code == 500, "missing fetch from A: HTTP %d" % code)
        check_job(A, "job2", "cs_failed", "zelmaintenance::ServiceService::LogFetch() could not find "
                  "requested logfile.")
        code, _ = post(create_body("job2"), source=A)
        check(code == 200, "second create of job2: HTTP %d" % code)
        check_job(A, "job2", "cs_finished", percent=100.0)

        # Create, then fetch under the same id, continues the job at its address.
        code, _ = post("<zel:LogDeleteAllCollectionsRequest/>", source=A)
        code, _ = post(create_body("job3", "ct_loggather"), source=A)
        check(code == 200, "create of job3: HTTP %d" % code)
        check_job(A, "job3", "cs_running", percent=50.0)
        name = re.findall(rb"<LogCollection>([^<]*)</LogCollection>",
                          post("<zel:LogListCollectionsRequest/>", source=A)[1])[0].decode()
        code, data = post(fetch_body(name, "job3"), source=A)
        check(code == 200, "fetch of job3: HTTP %d" % code)
        deadline = time.time() + 30  # a bound for a hang; the idle class waits on a busy machine
        while job_of(A, "job3")["CommandStatus"] != "cs_finished" and time.time() < deadline:
            time.sleep(0.05)
        check_job(A, "job3", "cs_finished", percent=100.0)
        check(job_of(A, "job3")["FinishedPhases"] == "2", "job3: %s" % job_of(A, "job3"))

        check(set(jobs_of(A)) == {"job1", "job2", "job3"}, "A sees %s" % sorted(jobs_of(A)))
        check(set(jobs_of(B)) == {"job1"}, "B sees %s" % sorted(jobs_of(B)))
        check(jobs_of(C) == {}, "C sees %s" % jobs_of(C))
        code, _ = p.terminate(10)
        check(code == 0, "exit %s" % code)
    finally:
        p.kill()


def case_jobs_fault_beside_work():
    # A client's business fault beside its running build, its never-ending
    # ct_loggather job and a download it holds: only the failing request's
    # own job fails.
    held = random_collection("held.zip", 24 * 1024)
    with open("/var/log/big.log", "wb") as f:
        for _ in range(128):
            f.write(os.urandom(1024 * 1024))
    p = Program()
    try:
        start = first_figures(p)
        pid = p.proc.pid
        code, _ = post(create_body("gather", "ct_loggather", ("systemconfigurations",)), source=A)
        check(code == 200, "ct_loggather create: HTTP %d" % code)
        check_job(A, "gather", "cs_running", percent=50.0)

        download = Download(A, "held.zip", "dl", rcvbuf=4096)
        download.read(20000)
        build = subprocess.Popen(["curl", "-s", "-o", "/dev/null", "--interface", A, "-H",
                                  "Content-Type: text/xml", "--data-binary",
                                  ENVELOPE % create_body("build"), "http://127.0.0.1:8070/"])
        deadline = time.time() + 10
        while time.time() < deadline and not temp_archives():
            time.sleep(0.01)
        check(temp_archives(), "no build started")
        check_job(A, "build", "cs_running")
        check_job(A, "dl", "cs_running")

        before = len(jobs_failed_records())
        code, data = post(MISSING_FETCH % status("bad", "ct_fetchlog"), source=A)
        check(code == 500 and b"could not find requested logfile." in data, "fault: %d %s" % (code, data[:300]))
        code, _ = post(MISSING_FETCH % "", source=A)
        check(code == 500, "fault without a job: HTTP %d" % code)
        print("jobs failed per faulting request: %s" % jobs_failed_records()[before:])
        for job, fields in sorted(jobs_of(A).items()):
            print("after the faults: %s %s %s %r" % (job, fields["CommandStatus"], fields["ProgressPercent"],
                                                     fields.get("ErrorDetails")))
        check_job(A, "bad", "cs_failed", "zelmaintenance::ServiceService::LogFetch() could not find "
                  "requested logfile.")
        check_job(A, "build", "cs_running")
        check_job(A, "dl", "cs_running")
        check_job(A, "gather", "cs_running", percent=50.0)
        # The failure path counts the request's own job (failed already by its
        # operation, so its text stays) and nothing for the request without one.
        check(jobs_failed_records()[before:] == [1, 0], "records: %s" % jobs_failed_records()[before:])

        download.read_to_end()
        check(download.attachment() == held, "the held download arrived damaged")
        deadline = time.time() + 30  # a bound for a hang; the idle class waits on a busy machine
        while job_of(A, "dl")["CommandStatus"] == "cs_running" and time.time() < deadline:
            time.sleep(0.05)
        check_job(A, "dl", "cs_finished", percent=100.0)
        build.wait(120)
        check_job(A, "build", "cs_finished", percent=100.0)
        check_job(A, "gather", "cs_running", percent=50.0)

        check_given_back(pid, start)
        code, _ = p.terminate(10)
        check(code == 0, "exit %s" % code)
        check_no_leftovers()
    finally:
        p.kill()


def case_download_share():
    # One address holds 16 downloads whose readers never read; another
    # address still gets a place at once and a slow reader is served to the end.
    big = random_collection("big.zip", 64 * 1024)
    small = random_collection("small.zip", 96)
    p = Program()
    try:
        start = first_figures(p)
        pid = p.proc.pid
        # The same download with nothing stalled: this run's reference.
        began = time.time()
        reference = Download(B, "big.zip")
        reference.read_to_end(timeout=90)
        check(reference.attachment() == big, "the reference download arrived damaged")
        alone = time.time() - began
        check_given_back(pid, start)
        stalled = [Download(A, "big.zip", "stall%d" % i, rcvbuf=4096) for i in range(16)]
        deadline = time.time() + 30  # a bound for a hang; the idle class waits on a busy machine
        while time.time() < deadline and sum(d.answered() for d in stalled) < 4:
            time.sleep(0.05)
        time.sleep(1)
        placed = sum(d.answered() for d in stalled)
        busy = figures(pid)

        began = time.time()
        other = Download(B, "big.zip", "other")
        other.read_to_end(timeout=90)
        took = time.time() - began
        print("16 stalled downloads of %s: %d placed; %s's 64 MB download: HTTP %d after %.1f s, "
              "alone %.1f s" % (A, placed, B, other.status(), took, alone))
        check(other.attachment() == big, "the 64 MB download arrived damaged")
        # Starved, it would wait 60 s for a place. Busy, the service (idle
        # class) is slow for both downloads alike: the bound follows the
        # reference, and stays below the starvation.
        bound = min(50.0, max(20.0, 4 * alone))
        check(took < bound, "the 64 MB download took %.1f s beside the stalled ones, %.1f s alone "
              "(bound %.1f s)" % (took, alone, bound))
        check(placed == 4, "%d of the stalled downloads hold a place" % placed)

        slow = Download(C, "small.zip", "slow")
        began = time.time()
        slow.read_to_end(rate=24 * 1024)
        check(slow.attachment() == small, "the slow download arrived damaged")
        print("slow reader: %d bytes at 24 KB/s in %.1f s" % (len(slow.data), time.time() - began))
        check_job(C, "slow", "cs_finished", percent=100.0)
        for job in ("stall0", "stall1", "stall2", "stall3"):
            check(job_of(A, job)["CommandStatus"] == "cs_running", "%s: %s" % (job, job_of(A, job)))

        for d in stalled:
            d.close()
        check_given_back(pid, start, "16 stalled %s, " % (busy,), seconds=10)
        code, _ = p.terminate(10)
        check(code == 0, "exit %s" % code)
    finally:
        p.kill()


def fill_job_table(request):
    """Ten addresses fill the job table with 1000 never-ending jobs each,
    `request(source, job)` giving each request's body; then a new client's
    job must be registered, in place of one flooding job."""
    p = Program()
    try:
        p.wait_port()
        flooders = ["127.0.1.%d" % (10 + i) for i in range(10)]
        began = time.time()
        failures = []

        def flood(source):
            for i in range(1000):
                reply, _ = exchange(http_post(ENVELOPE % request(source, "%s-%d" % (source, i))), source, 60)
                code = status_of(reply)
                if code != 200:
                    failures.append((source, i, code))
        threads = [threading.Thread(target=flood, args=(s,)) for s in flooders]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print("10 x 1000 never-ending jobs in %.1f s" % (time.time() - began))
        check(not failures, "requests failed: %s" % failures[:5])
        held = [len(jobs_of(s) or {}) for s in flooders]
        print("jobs per flooding address: %s" % held)
        check(held == [1000] * 10, "jobs per flooding address: %s" % held)
        check(all(j["CommandStatus"] == "cs_running" for j in jobs_of(flooders[0]).values()),
              "a flooding job ended")

        code, _ = post(create_body("newcomer"), source=C)
        check(code == 200, "the new client's create: HTTP %d" % code)
        check_job(C, "newcomer", "cs_finished", percent=100.0)
        held_after = [len(jobs_of(s) or {}) for s in flooders]
        print("jobs per flooding address after the newcomer: %s" % held_after)
        check(sorted(held_after) == [999] + [1000] * 9, "jobs per address after: %s" % held_after)
        # The oldest job of the address that went first made room.
        gone = flooders[held_after.index(999)]
        check("%s-0" % gone not in jobs_of(gone), "%s kept its oldest job" % gone)
        code, _ = p.terminate(10)
        check(code == 0, "exit %s" % code)
    finally:
        p.kill()


def case_job_table_full():
    # A ct_loggather job whose collection is only fetched ends its first
    # phase of two and stays cs_running at 50% for ever.
    random_collection("tiny.zip", 1)
    fill_job_table(lambda source, job: fetch_body("tiny.zip", job).replace("ct_fetchlog", "ct_loggather"))


def case_job_table_full_builds():
    # The same with a collection built for each job (about 90 s).
    fill_job_table(lambda source, job: create_body(job, "ct_loggather", ("harborws1",)))


def case_jobs_client_reset():
    # A client resets its connection while its build runs: its job fails with
    # the service's own text, not the runtime's ("Connection reset by peer"),
    # and a client's own ErrorDetails, once a failure replaced them, never
    # come back.
    with open("/var/log/big.log", "wb") as f:
        for _ in range(128):
            f.write(os.urandom(1024 * 1024))
    p = Program()
    try:
        p.wait_port()
        own = status("reset", "ct_loggather").replace(
            "</Status>", "<ProgressDetails>queued</ProgressDetails><ErrorDetails>client's own</ErrorDetails>"
                         "</Status>")
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind((A, 0))
        sock.connect(("127.0.0.1", 8070))
        sock.sendall(http_post(ENVELOPE % ("<zel:LogCreateCollectionRequest>%s%s"
                                           "</zel:LogCreateCollectionRequest>" % (sources("systemlogs"), own))))
        deadline = time.time() + 10
        while time.time() < deadline and not temp_archives():
            time.sleep(0.01)
        check(temp_archives(), "no build started")
        check_job(A, "reset", "cs_running", "client's own")
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()  # a reset, not a close
        deadline = time.time() + 60
        while job_of(A, "reset")["CommandStatus"] == "cs_running" and time.time() < deadline:
            time.sleep(0.05)
        check_job(A, "reset", "cs_failed", "Client disconnected, Canceled job.", percent=50.0)
        check(1 in jobs_failed_records(), "records: %s" % jobs_failed_records())

        # The same job ends well later: no failure text, and not the client's either.
        code, data = post(fetch_body(re.findall(rb"<LogCollection>([^<]*)</LogCollection>",
                                                post("<zel:LogListCollectionsRequest/>", source=A)[1])[0]
                                     .decode(), "reset"), source=A)
        check(code == 200, "fetch of the collection: HTTP %d %s" % (code, data[:200]))
        deadline = time.time() + 10
        while job_of(A, "reset")["CommandStatus"] != "cs_finished" and time.time() < deadline:
            time.sleep(0.05)
        check_job(A, "reset", "cs_finished", percent=100.0)
        code, _ = p.terminate(10)
        check(code == 0, "exit %s" % code)
        check_no_leftovers()
    finally:
        p.kill()


def register_wide_jobs(sources, count=1000, length=4092):
    """Each source registers `count` jobs whose CommandIDs are `length` CJK
    characters: a fetch of a missing collection with a Status, each."""
    failures = []

    def register(source):
        for i in range(count):
            job = "\u4efb" * (length - 5) + "%05d" % i
            reply, _ = exchange(http_post(ENVELOPE % (MISSING_FETCH % status(job, "ct_fetchlog"))), source, 30)
            if status_of(reply) != 500:
                failures.append((source, i, reply[:200]))
    threads = [threading.Thread(target=register, args=(s,)) for s in sources]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check(not failures, "registering: %s" % failures[:3])


def unread_status_requests(source, count):
    """LogStatus requests on sockets that are never read (a small receive
    buffer): the service's answers stall in its sending."""
    socks = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.bind((source, 0))
        s.connect(("127.0.0.1", 8070))
        s.sendall(http_post(ENVELOPE % "<zel:LogStatusRequest/>"))
        socks.append(s)
    return socks


def case_status_answers_bounded():
    # Four addresses each hold 1,000 jobs with 4,092-character CJK CommandIDs
    # (a 12.6 MB LogStatus answer each) and send 64 LogStatus requests on
    # sockets they never read: the memory held for answers stays bounded,
    # requests beyond it are answered 503 at once, and ordinary answers are
    # served again once the readers go.
    p = Program()
    try:
        first_figures(p)
        pid = p.proc.pid
        addresses = ["127.0.0.%d" % (20 + i) for i in range(4)]
        began = time.time()
        register_wide_jobs(addresses)
        print("4 x 1000 wide jobs registered in %.1f s" % (time.time() - began))
        one, _ = exchange(http_post(ENVELOPE % "<zel:LogStatusRequest/>"), addresses[0], 60)
        check(status_of(one) == 200, "one full LogStatus: %r" % one[:200])
        print("one LogStatus answer: %.1f MB" % (len(one) / 1e6))
        idle = quiet(pid)
        allocated = allocated_when_idle()

        held = []
        for source in addresses:
            held += unread_status_requests(source, 64)
        # Until the memory stopped growing for two seconds (every request is
        # answered or stalled in its sending by then).
        peak, steady, deadline = figures(pid), 0, time.time() + 60
        while steady < 4 and time.time() < deadline:
            time.sleep(0.5)
            now = figures(pid)
            steady = steady + 1 if now[2] <= peak[2] else 0
            peak = max(peak, now, key=lambda f: f[2])
        refused = 0
        for s in held:
            s.setblocking(False)
            try:
                head = s.recv(12, socket.MSG_PEEK)
            except BlockingIOError:
                head = b""
            refused += head.startswith(b"HTTP/1.1 503")
        grown_mib = (peak[2] - idle[2]) / 1024
        print("256 unread LogStatus answers: peak %.0f MiB over idle (%s -> %s), %d answered 503"
              % (grown_mib, idle, peak, refused))
        # A sanitizer's allocator keeps freed memory in quarantine.
        check(grown_mib <= 256 or sanitized(pid), "answers held %.0f MiB over idle" % grown_mib)
        check(refused > 0, "no request was refused")

        for s in held:
            s.close()
        # The jobs themselves stay: back to where the service was before the
        # answers. What it holds is what its allocations hold once it is idle
        # again (its resident size also counts what the C library keeps for
        # later, more or less of it by the threads' timing).
        check_given_back(pid, idle, "256 unread answers %s, " % (peak,), seconds=30, resident=False)
        grown = allocated_when_idle() - allocated
        print("allocations once idle again: %+.1f MiB" % (grown / 2.0 ** 20))
        check(grown <= 8 << 20, "the answers' memory was not given back: %.1f MiB more allocated than before "
              "them" % (grown / 2.0 ** 20))
        again, _ = exchange(http_post(ENVELOPE % "<zel:LogStatusRequest/>"), addresses[1], 60)
        check(status_of(again) == 200 and len(again) == len(one),
              "LogStatus after the readers went: %r (%d bytes)" % (again[:100], len(again)))
        code, _ = p.terminate(10)
        check(code == 0, "exit %s" % code)
    finally:
        p.kill()


def idle_figures():
    """The figures of the idle records in the log, oldest first."""
    return [int(m.group(1)) for m in map(IDLE_RECORD.search, log_texts()) if m]


# Quick requests one after the other: the service becomes idle after each.
IDLE_BURST = 2000
# The idle records such a burst may write.
IDLE_BURST_RECORDS = 5


def case_idle_records():
    # A burst of quick requests writes a handful of idle records, not one
    # each, and the latest record still follows what the service holds: jobs
    # registered after the burst show in it.
    p = Program()
    try:
        first_figures(p)
        pid = p.proc.pid
        before = idle_figures()
        check(before, "no idle record after the first request")
        began = time.time()
        request = http_post(ENVELOPE % "<zel:LogStatusRequest/>")
        for i in range(IDLE_BURST):
            reply, _ = exchange(request)
            check(status_of(reply) == 200, "LogStatus %d: %r" % (i, reply[:200]))
        took = time.time() - began
        quiet(pid)
        burst = idle_figures()[len(before):]
        print("%d LogStatus in %.1f s: %d idle records %s" % (IDLE_BURST, took, len(burst), burst[:8]))
        check(len(burst) <= IDLE_BURST_RECORDS, "%d quick requests wrote %d idle records" % (IDLE_BURST,
                                                                                           len(burst)))

        allocated = allocated_when_idle()
        register_wide_jobs([A], count=256)
        quiet(pid)
        # 256 CommandIDs of 12 KiB each in UTF-8 alone.
        grown = allocated_when_idle() - allocated
        print("256 wide jobs: %+.1f MiB in the idle record" % (grown / 2.0 ** 20))
        check(grown >= 2 << 20, "256 wide jobs moved the idle record by %.1f MiB" % (grown / 2.0 ** 20))
        code, _ = p.terminate(10)
        check(code == 0, "exit %s" % code)
    finally:
        p.kill()


def case_collection_names_well_formed():
    # Files in the collections folder whose names an answer cannot carry (a
    # control character, bytes that are not UTF-8) are left out of
    # LogListCollections, whose answer stays well-formed.
    for name in (b"good.zip", b"bad\x01name.zip", b"bad\xffname.zip"):
        with open(COLLECTIONS.encode() + name, "wb") as f:
            f.write(b"PK\x05\x06" + bytes(18))
    p = Program()
    try:
        p.wait_port()
        code, data = post("<zel:LogListCollectionsRequest/>")
        check(code == 200, "LogListCollections: HTTP %d" % code)
        try:
            root = ET.fromstring(data)
        except ET.ParseError as e:
            raise Failure("LogListCollections is not well-formed: %s: %r" % (e, data[:400]))
        names = [e.text for e in root.iter() if e.tag == "LogCollection"]
        check(names == ["good.zip"], "listed: %r" % names)
        code, _ = p.terminate(10)
        check(code == 0, "exit %s" % code)
    finally:
        p.kill()
