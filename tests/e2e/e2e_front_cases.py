"""End-to-end cases of the request front: malformed, oversized and piled-up requests."""
import errno

from e2e_support import *  # noqa: F401,F403


def http_post(body, content_type="text/xml; charset=utf-8", version="HTTP/1.1", length=None):
    body = body.encode() if isinstance(body, str) else body
    return (b"POST / %s\r\nHost: x\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
            % (version.encode(), content_type.encode(), len(body) if length is None else length) + body)


# The bound of an answer given "at once". Healthy answers take milliseconds;
# the fault it rules out is a service that waits for bytes that never come,
# until its 300 s time-out. In the idle class on a busy machine an answer
# takes seconds, so the bound lies far from both.
AT_ONCE = 10


def exchange(data, source=None, timeout=AT_ONCE + 5, half_close=False):
    """Sends raw bytes; returns (reply, seconds until the service closed).
    With half_close the sending side ends after the request, as `nc -N`
    and some HTTP/1.0 tools do."""
    s = socket.create_connection(("127.0.0.1", 8070), timeout=timeout,
                                 source_address=(source, 0) if source else None)
    start = time.time()
    reply = b""
    try:
        s.sendall(data)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            reply += piece
    except (socket.timeout, ConnectionResetError, BrokenPipeError):
        pass  # what came before the end is the reply
    except OSError as e:
        # A connection answered at once (503) and closed may be gone before
        # the half-close: read what it left.
        if e.errno != errno.ENOTCONN:
            raise
        reply += drain(s)
    finally:
        s.close()
    return reply, time.time() - start


def drain(s):
    """What is still readable on a socket whose connection has ended."""
    data = b""
    try:
        while True:
            piece = s.recv(65536, socket.MSG_DONTWAIT)
            if not piece:
                return data
            data += piece
    except OSError:
        return data


def status_of(reply):
    return int(reply[9:12]) if reply.startswith((b"HTTP/1.1 ", b"HTTP/1.0 ")) else 0


def runtime_maps(pid):
    with open("/proc/%d/maps" % pid) as f:
        return f.read()


def sanitized(pid):
    """True when the program runs with a sanitizer's run-time (Address- or
    ThreadSanitizer's), whose allocator keeps freed memory."""
    maps = runtime_maps(pid)
    return "libasan" in maps or "libtsan" in maps


def thread_sanitized(pid):
    """True under ThreadSanitizer, which makes each request cost several
    times the CPU."""
    return "libtsan" in runtime_maps(pid)


def figures(pid):
    """Threads, descriptors and resident KiB of the process."""
    with open("/proc/%d/status" % pid) as f:
        rss = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
    return (len(os.listdir("/proc/%d/task" % pid)), len(os.listdir("/proc/%d/fd" % pid)), rss)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def quiet(pid, steady=2.0, seconds=30):
    """Figures once threads and descriptors stayed the same for `steady`
    seconds (bounded): a request thread that just answered may still be
    ending, and in the idle class on a busy machine that can take a while."""
    deadline = time.time() + seconds
    before, since = figures(pid), time.time()
    while time.time() < deadline:
        time.sleep(0.25)
        now = figures(pid)
        if now[:2] != before[:2]:
            before, since = now, time.time()
        elif time.time() - since >= steady:
            return now
    return before


def given_back(now, start, memory):
    """Threads and descriptors no more than at start; with `memory`, resident
    memory within 8 MiB of it."""
    return now[0] <= start[0] and now[1] <= start[1] and (not memory or now[2] - start[2] <= 8192)


def settled(pid, start, seconds=30, resident=True):
    """Figures once they are given back to `start` (bounded): connections just
    closed end their threads slowly in the idle class on a busy machine. A
    sanitizer's allocator keeps freed memory in quarantine: there memory is
    not waited for, nor without `resident`."""
    memory = resident and not sanitized(pid)
    deadline = time.time() + seconds
    now = figures(pid)
    while time.time() < deadline and not given_back(now, start, memory):
        time.sleep(0.05)
        now = figures(pid)
    return now


def first_figures(p):
    """The baseline: figures of the serving program after one LogList, once
    its threads and descriptors have settled."""
    p.wait_port()
    code, _ = post("<zel:LogListRequest/>")
    check(code == 200, "LogList: HTTP %d" % code)
    return quiet(p.proc.pid)


def check_given_back(pid, start, meanwhile="", seconds=30, resident=True):
    """Threads and descriptors come back to no more than the baseline, memory
    (with `resident`, the process's resident size) to within 8 MiB of it."""
    after = settled(pid, start, seconds, resident)
    print("threads/descriptors/KiB: baseline %s, %safter %s" % (start, meanwhile, after))
    check(after[0] <= start[0] and after[1] <= start[1],
          "threads or descriptors not given back within %d s: (threads, descriptors, KiB) %s, "
          "baseline %s" % (seconds, after, start))
    # A sanitizer's allocator keeps freed memory in quarantine.
    if resident and not sanitized(pid):
        check(after[2] - start[2] <= 8192, "memory not given back within %d s: %d KiB resident, baseline "
              "%d KiB" % (seconds, after[2], start[2]))


IDLE_RECORD = re.compile(r"Idle, (\d+) bytes allocated")


def allocated_when_idle():
    """What the service's allocations held when it last became idle, as it
    logs it (its allocator's count, not the memory the allocator keeps)."""
    for text in reversed(log_texts()):
        m = IDLE_RECORD.search(text)
        if m:
            return int(m.group(1))
    raise Failure("no record of the service becoming idle in the log")


def case_front():
    # Malformed, oversized and piled-up requests each get an answer at once,
    # and the service gives back what they held.
    p = Program()
    try:
        start = first_figures(p)
        pid = p.proc.pid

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
            check(took < AT_ONCE, "%s: answered after %.1f s" % (name, took))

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
        check(cost < (5 if thread_sanitized(pid) else 1), "worst request cost %.2f s of CPU" % cost)

        # 256 half-sent requests from five addresses fill the service; the
        # next connection is answered 503 at once.
        held = []
        for n in range(256):
            s = socket.create_connection(("127.0.0.1", 8070), timeout=5,
                                         source_address=("127.0.1.%d" % (1 + n // 64), 0))
            s.sendall(b"POST / HTTP/1.1\r\n")
            held.append(s)
        deadline = time.time() + 30  # a bound for a hang; the idle class waits on a busy machine
        while time.time() < deadline and figures(pid)[0] < start[0] + 256:
            time.sleep(0.05)
        busy = figures(pid)
        reply, took = exchange(http_post(ENVELOPE % "<zel:LogListRequest/>"), source="127.0.2.1")
        check(status_of(reply) == 503 and took < AT_ONCE,
              "beyond the limit: %r after %.1f s" % (reply[:100], took))
        for s in held:
            s.close()
        check_given_back(pid, start, "256 held %s, " % (busy,))
        code, _ = post("<zel:LogListRequest/>")
        check(code == 200, "LogList afterwards: HTTP %d" % code)
        code, took = p.terminate(8)
        check(code == 0, "exit %s" % code)
    finally:
        p.kill()


def half_close_cases(collection):
    """(what, request, HTTP status) of every kind of answer the front gives."""
    fetch = ("<zel:LogFetchCollectionRequest><ClientPath>/x</ClientPath><LogFileName>%s"
             "</LogFileName></zel:LogFetchCollectionRequest>")
    cut = (ENVELOPE % "").split("</SOAP-ENV:Body>")[0] + "<x"
    dime = b"\x0c\x00" + b"\xff" * 30  # a DIME record longer than the body
    return [
        ("LogList", http_post(ENVELOPE % "<zel:LogListRequest/>"), 200),
        ("?info", b"GET /?info HTTP/1.1\r\nHost: x\r\n\r\n", 200),
        ("missing collection", http_post(ENVELOPE % (fetch % "missing.zip")), 500),
        ("unknown operation", http_post(ENVELOPE % "<zel:NoSuchRequest/>"), 500),
        ("empty body", http_post(""), 500),
        ("not xml", http_post("hello world"), 500),
        ("open", http_post("<a>"), 500),
        ("mismatch", http_post("<a></b>"), 500),
        ("declaration", http_post("<?xml version='1.0'?><x/>"), 500),
        ("cut envelope", http_post(cut), 500),
        ("DIME body cut short", http_post(dime, "application/dime"), 500),
        ("DIME version 0", http_post(b"\x00" * 32, "application/dime"), 500),
        ("empty DIME body", http_post(b"", "application/dime"), 500),
        ("HTTP/1.0 DIME body", http_post(dime, "application/dime", version="HTTP/1.0"), 500),
        ("MIME body", http_post(b"--b\r\nbroken", 'multipart/related; boundary="b"; type="text/xml"'),
         500),
        ("HTTP/1.0 fetch", http_post(ENVELOPE % (fetch % collection), version="HTTP/1.0"), 500),
        ("HTTP/1.0 missing collection", http_post(ENVELOPE % (fetch % "missing.zip"), version="HTTP/1.0"),
         500),
        ("GET missing file", b"GET /missing.txt HTTP/1.1\r\nHost: x\r\n\r\n", 404),
        ("GET below the root", b"GET /a/b HTTP/1.1\r\nHost: x\r\n\r\n", 403),
        ("chunk -1", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
                     b"Transfer-Encoding: chunked\r\n\r\n-1\r\n<a/>\r\n", 400),
        ("head too large", b"POST / HTTP/1.1\r\nX: " + b"a" * 20000 + b"\r\n\r\n", 413),
        ("body too large", http_post("a" * 70000), 413),
    ]


def answer_fault(reply, want):
    """What is wrong with reply as a whole answer with status want, or None."""
    head, _, body = reply.partition(b"\r\n\r\n")
    if status_of(reply) != want:
        return "HTTP %d, want %d" % (status_of(reply), want)
    length = re.search(rb"\r\ncontent-length: *(\d+)", head, re.I)
    if length and int(length.group(1)) != len(body):
        return "%d bytes of a body of %s" % (len(body), length.group(1).decode())
    if not length and not body.endswith(b"\r\n0\r\n\r\n"):
        return "the chunked body is cut short"
    if want == 500 and not (re.search(rb"\r\ncontent-type: text/xml", head, re.I) and b"Fault>" in body):
        return "no plain SOAP fault"
    return None


def case_half_close():
    # A client that ends its sending side after the request (nc -N, some
    # HTTP/1.0 tools) gets the same whole answer as any other client, faults
    # and error statuses included, and the service gives back what the
    # connections held.
    with open(COLLECTIONS + "kept.zip", "wb") as f:
        f.write(b"PK\x05\x06" + b"\x00" * 18)
    p = Program()
    try:
        start = first_figures(p)
        pid = p.proc.pid
        failures = []

        def expect(name, reply, took, want, same_as=None):
            print("half-closed %-28s HTTP %3d, %5d bytes, %.2f s" % (name, status_of(reply), len(reply), took))
            fault = answer_fault(reply, want)
            if fault is None and same_as is not None and reply != same_as:
                fault = "differs from the answer to a client that kept sending open: %r" % same_as[:120]
            if fault is None and took >= AT_ONCE:
                fault = "answered after %.1f s" % took
            if fault:
                failures.append("%s: %s: %r" % (name, fault, reply[:120]))

        for name, data, want in half_close_cases("kept.zip"):
            reply, took = exchange(data, half_close=True)
            expect(name, reply, took, want, exchange(data)[0])
        # A body shorter than its length: ended by the client's half-close at once.
        reply, took = exchange(http_post("<a/>", length=100), half_close=True)
        expect("cut short", reply, took, 400)

        # Beyond the per-address limit: 503, also to a half-closed client.
        held = []
        for _ in range(64):
            s = socket.create_connection(("127.0.0.1", 8070), timeout=5, source_address=("127.0.3.1", 0))
            s.sendall(b"POST / HTTP/1.1\r\n")
            held.append(s)
        deadline = time.time() + 30  # a bound for a hang; the idle class waits on a busy machine
        while time.time() < deadline and figures(pid)[0] < start[0] + 64:
            time.sleep(0.05)
        reply, took = exchange(http_post(ENVELOPE % "<zel:LogListRequest/>"), source="127.0.3.1",
                               half_close=True)
        expect("beyond the limit", reply, took, 503)
        for s in held:
            s.close()
        check(not failures, "; ".join(failures))
        check_given_back(pid, start)
        code, took = p.terminate(8)
        check(code == 0, "exit %s" % code)
    finally:
        p.kill()
