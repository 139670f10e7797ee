"""End-to-end cases of the request front: malformed, oversized and piled-up requests."""
from e2e_support import *  # noqa: F401,F403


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


def warmed_figures(pid):
    """Figures after one LogList has set up what every request reuses."""
    code, _ = post("<zel:LogListRequest/>")
    check(code == 200, "LogList: HTTP %d" % code)
    time.sleep(0.3)
    return figures(pid)


def check_given_back(pid, start):
    """Threads, descriptors and memory are back at `start`; returns the figures."""
    after = settled(pid, start)
    check(after[:2] == start[:2], "threads or descriptors not back: %s vs %s" % (after, start))
    # A sanitizer's allocator keeps freed memory in quarantine.
    if not sanitized(pid):
        check(after[2] - start[2] <= 8192, "memory not back: %s vs %s" % (after, start))
    return after


def case_front():
    # Malformed, oversized and piled-up requests each get an answer at once,
    # and the service gives back what they held.
    p = Program()
    try:
        p.wait_port()
        pid = p.proc.pid
        start = warmed_figures(pid)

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
        after = check_given_back(pid, start)
        print("threads/descriptors/KiB: start %s, 256 held %s, after %s" % (start, busy, after))
        code, _ = post("<zel:LogListRequest/>")
        check(code == 200, "LogList afterwards: HTTP %d" % code)
        code, took = p.terminate(8)
        check(code == 0, "exit %s" % code)
    finally:
        p.kill()
