#!/usr/bin/python3
"""Benchmark of the running caretakerd against its peers.

Usage: caretakerd_bench.py SOURCE_DIR BINARY [--scale N]

Runs in private mount and network namespaces (root), like the end-to-end
tests: tmpfs over the production folders, loopback only. It starts the
program, then measures, each against a peer on the same data in the same run:
  - building a collection of a log tree (LogCreateCollection) vs `zip -1 -r`
    and vs plain zlib level-1 deflate of the same files;
  - downloading a collection as DIME (LogFetchCollection over curl) vs nginx
    serving the same file to curl;
  - LogList on a large log tree;
  - the service's peak memory (VmHWM);
  - LogList over 8 channels x 10,000 files vs `find -printf | sort` of the
    same tree (a time ratio: below 1 means caretakerd is faster);
  - a freshly started service's memory (VmHWM and VmRSS over its idle VmRSS)
    while 16 LogLists run at once over a channel folder of 1,000,000 files and
    after they ended, then while one collection build selects all of that
    folder and while another packs it as a folder taken whole.
Prints one table; ratios above 1 mean caretakerd is faster, except where the
row says otherwise.
"""
import calendar
import os
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def best_of(n, function):
    times = []
    for _ in range(n):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def log_lines(seed, size):
    """Text that compresses like a real log."""
    lines, i = [], 0
    while sum(map(len, lines)) < size:
        lines.append("2014-03-01 10:%02d:%02d.%06d Info (5): channel %d - frame %d of clip %d "
                     "written to /var/opt/ZEL/media/%08x.mxf in %d us\n" % (
                         (i // 60) % 60, i % 60, (i * 7919) % 1000000, seed % 8, i, seed,
                         (seed * 2654435761 + i) & 0xFFFFFFFF, (i * 31) % 9973))
        i += 1
    return "".join(lines).encode()


def memory_kib(pid):
    """(VmRSS, VmHWM) of the process in KiB."""
    with open("/proc/%d/status" % pid) as f:
        fields = dict(l.split(":", 1) for l in f if l.startswith(("VmRSS", "VmHWM")))
    return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])


def reset_peak(pid):
    """Starts VmHWM anew from the current VmRSS."""
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def settled_rss(pid, seconds=5):
    """VmRSS once the request threads are gone (bounded wait)."""
    deadline = time.time() + seconds
    threads = lambda: len(os.listdir("/proc/%d/task" % pid))
    start = threads()
    while time.time() < deadline and threads() >= start:
        time.sleep(0.1)
    time.sleep(0.5)
    return memory_kib(pid)[0]


def mib(kib):
    return "%.1f MiB" % (kib / 1024)


def stamped_files(folder, prefix, count, first):
    """`count` empty files named prefix_<stamp>.txt, stamps one second apart
    from `first` (seconds since the epoch, UTC)."""
    os.makedirs(folder, exist_ok=True)
    for n in range(count):
        name = time.strftime(prefix + "_%Y-%m-%d__%H-%M-%S.txt", time.gmtime(first + n))
        os.close(os.open(os.path.join(folder, name), os.O_WRONLY | os.O_CREAT, 0o644))


def log_list(expect=b"harborchannel1"):
    import e2e_support as e2e
    code, data = e2e.post("<zel:LogListRequest/>")
    assert code == 200 and expect in data, data[:300]
    return data


def list_against_find(rows):
    """LogList over 8 channels x 10,000 stamped files against find -printf |
    sort over the same tree, best of three each."""
    with open("/etc/opt/ZEL/Harbor/Service.conf", "w") as f:
        f.write("[Service]\nNumberOfCards=8\n")
    for ch in range(1, 9):
        stamped_files("/var/opt/ZEL/logwatched/HarborServerLog%d" % ch, "srv", 10000,
                      calendar.timegm((2014, 3, 1, 0, 0, 0)) + ch * 100000)
    files = sum(len(fs) for _, _, fs in os.walk("/var/opt/ZEL/logwatched"))
    ours = best_of(3, lambda: log_list(b"harborchannel8"))
    peer = best_of(3, lambda: subprocess.run(
        "find /var/opt/ZEL/logwatched -printf '%p %T@\\n' | sort > /dev/null", shell=True,
        check=True))
    rows.append(("LogList, 8 channels x 10,000 files (%d in all)" % files, "%.3f s" % ours,
                 "find -printf | sort: %.3f s" % peer,
                 "%.2fx of its time (target <= 0.8x)" % (ours / peer)))


def million_files(e2e, rows):
    """A freshly started service over a channel folder of 1,000,000 empty
    files: 16 LogLists at once, one build selecting all of them, one packing
    them as a folder taken whole. Memory over the service's idle VmRSS."""
    from e2e_front_cases import cpu_seconds
    folder = "/var/opt/ZEL/logwatched/BrixLog1"
    # Only the fixture's other logs beside it.
    subprocess.run("rm -rf /var/opt/ZEL/logwatched/HarborServerLog* %s" % folder, shell=True, check=True)
    fixture = os.path.join(e2e.SOURCE_DIR, "tests", "e2e", "fixture")
    subprocess.run(["cp", "-a", os.path.join(fixture, "var", "opt", "ZEL", "logwatched", "HarborServerLog1"),
                    "/var/opt/ZEL/logwatched/"], check=True)
    subprocess.run(["cp", os.path.join(fixture, "etc", "opt", "ZEL", "Harbor", "Service.conf"),
                    "/etc/opt/ZEL/Harbor/Service.conf"], check=True)
    e2e.stamp_mtimes("/var/opt/ZEL/logwatched")
    start = time.time()
    stamped_files(folder, "cardlog", 1000000, calendar.timegm((2026, 11, 1, 0, 0, 0)))
    made = time.time() - start
    program = e2e.Program()
    try:
        program.wait_port()
        pid = program.proc.pid
        time.sleep(1)
        idle = memory_kib(pid)[0]
        reset_peak(pid)
        one = best_of(1, log_list)
        rows.append(("LogList, 1,000,000 files in one folder", "%.2f s" % one,
                     "(files made in %.1f s)" % made, ""))
        reset_peak(pid)
        failures = []

        def client():
            try:
                log_list()
            except AssertionError as e:
                failures.append(e)
        clients = [threading.Thread(target=client) for _ in range(16)]
        start, cpu = time.time(), cpu_seconds(pid)
        for t in clients:
            t.start()
        for t in clients:
            t.join()
        took, cpu = time.time() - start, cpu_seconds(pid) - cpu
        assert not failures, failures[:1]
        peak = memory_kib(pid)[1]
        after = settled_rss(pid)
        rows.append(("16 LogLists at once, same folder", "%.2f s (%.1f s CPU)" % (took, cpu),
                     "idle VmRSS %s" % mib(idle), ""))
        rows.append(("  peak over idle (VmHWM)", mib(peak - idle), "", "target <= 96 MiB"))
        rows.append(("  left after (VmRSS)", mib(after - idle), "", "target <= 32 MiB"))

        def build(types, what):
            base = memory_kib(pid)[0]
            reset_peak(pid)
            start, cpu = time.time(), cpu_seconds(pid)
            r = subprocess.run(
                ["curl", "-s", "-w", "\n%{http_code}", "-H", "Content-Type: text/xml",
                 "--data-binary", "@-", "http://127.0.0.1:8070/"],
                input=(e2e.ENVELOPE % ("<zel:LogCreateCollectionRequest>%s</zel:LogCreateCollectionRequest>"
                                       % e2e.sources(*types))).encode(),
                stdout=subprocess.PIPE, timeout=1800)
            took, cpu = time.time() - start, cpu_seconds(pid) - cpu
            assert r.stdout.endswith(b"\n200"), r.stdout[-300:]
            peak = memory_kib(pid)[1]
            after = settled_rss(pid)
            built = [n for n in os.listdir(e2e.COLLECTIONS) if n.startswith("gathered_logs_")]
            entries = len(zipfile.ZipFile(e2e.COLLECTIONS + built[0]).namelist())
            for n in built:
                os.unlink(e2e.COLLECTIONS + n)
            rows.append(("%s, %d entries" % (what, entries), "%.1f s (%.1f s CPU)" % (took, cpu),
                         "VmRSS before %s" % mib(base), ""))
            rows.append(("  peak over before (VmHWM)", mib(peak - base),
                         "per million files: %s" % mib((peak - base) * 1e6 / entries),
                         "left after: %s" % mib(after - base)))
        build(["harborchannel1"], "build selecting 1,000,000 files")
        # The same files as a folder taken whole (kestleagentfiles packs the
        # agent's folder with everything below it).
        os.makedirs("/var/opt/ZEL/Kestle", exist_ok=True)
        os.rename(folder, "/var/opt/ZEL/Kestle/many")
        os.makedirs(folder)
        build(["kestleagentfiles"], "build packing them as a folder taken whole")
        program.terminate(30)
    finally:
        program.kill()


def inside(source, binary, scale):
    sys.path.insert(0, os.path.join(source, "tests", "e2e"))
    import e2e_support as e2e
    e2e.SOURCE_DIR, e2e.BINARY = source, binary
    e2e.prepare_namespace(True)
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/var/lib/nginx"], check=False)

    # A log tree: files of about 1 MiB of log text.
    tree_mib = 64 * scale
    os.makedirs("/var/log/product", exist_ok=True)
    for n in range(tree_mib):
        with open("/var/log/product/trace_%04d.log" % n, "wb") as f:
            f.write(log_lines(n, 1 << 20))
    tree_bytes = sum(os.path.getsize(os.path.join(d, f))
                     for d, _, fs in os.walk("/var/log") for f in fs)
    # A large listing: many stamped log files of one channel.
    listing = 5000 * scale
    folder = "/var/opt/ZEL/logwatched/BrixLog1/"
    for n in range(listing):
        day, hour = 1 + n // 24 % 28, n % 24
        with open(folder + "cardlog_2014-%02d-%02d__%02d-00-00.txt" % (1 + n // 672 % 12, day,
                                                                        hour), "w") as f:
            f.write("x\n")
    e2e.stamp_mtimes("/var/opt")
    # A large collection for the download, and nginx serving the same file.
    big = e2e.COLLECTIONS + "download.zip"
    with open(big, "wb") as f:
        chunk = os.urandom(1 << 20)
        for _ in range(256 * scale):
            f.write(chunk)
    os.makedirs("/tmp/nginx", exist_ok=True)
    with open("/tmp/nginx/nginx.conf", "w") as f:
        f.write("daemon off; user root; worker_processes 1; pid /tmp/nginx/nginx.pid;\n"
                "error_log /tmp/nginx/error.log;\nevents { worker_connections 64; }\n"
                "http { access_log off; sendfile on; default_type application/zip;\n"
                "  server { listen 127.0.0.1:8081; root %s; } }\n" % e2e.COLLECTIONS)
    nginx = subprocess.Popen(["nginx", "-c", "/tmp/nginx/nginx.conf", "-p", "/tmp/nginx/"])

    program = e2e.Program()
    rows = []
    try:
        measure(e2e, source, program, folder, tree_bytes, listing, big, rows)
    finally:
        program.kill()
        nginx.terminate()
        nginx.wait()
        print_table(rows)
    try:
        million_files(e2e, rows)
    finally:
        print_table(rows)


def print_table(rows):
    widths = [max(len(r[i]) for r in rows + [("what", "caretakerd", "peer", "ratio")])
              for i in range(4)]
    line = lambda r: "| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"
    print(line(("what", "caretakerd", "peer", "ratio")))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))
    sys.stdout.flush()


def measure(e2e, source, program, folder, tree_bytes, listing, big, rows):
    """The rows against zip, zlib, nginx and find, on one running service."""
    program.wait_port()

    def build():
        code, data = e2e.post("<zel:LogCreateCollectionRequest>%s"
                              "</zel:LogCreateCollectionRequest>" % e2e.sources("systemlogs"))
        assert code == 200, data[:300]
    ours = best_of(3, build)
    subprocess.run(["rm", "-f"] + [e2e.COLLECTIONS + n for n in os.listdir(e2e.COLLECTIONS)
                                   if n.startswith("gathered_logs_")])
    zip_time = best_of(3, lambda: (subprocess.run(["rm", "-f", "/tmp/peer.zip"]),
                                   subprocess.run(["zip", "-1", "-r", "-q", "/tmp/peer.zip",
                                                   "/var/log"], check=True)))

    def deflate():
        for d, _, fs in os.walk("/var/log"):
            for name in fs:
                path = os.path.join(d, name)
                if not os.path.isfile(path):
                    continue
                c = zlib.compressobj(1, zlib.DEFLATED, -15)
                with open(path, "rb") as f:
                    while True:
                        block = f.read(1 << 20)
                        if not block:
                            break
                        c.compress(block)
                c.flush()
    zlib_time = best_of(3, deflate)
    mb = tree_bytes / 1e6
    rows.append(("collection build, %.0f MB log text" % mb, "%.2f s (%.0f MB/s)" % (ours, mb / ours),
                 "zip -1 -r: %.2f s" % zip_time, "%.2fx" % (zip_time / ours)))
    rows.append(("", "", "zlib level 1: %.2f s" % zlib_time, "%.2fx" % (zlib_time / ours)))

    body = e2e.ENVELOPE % ("<zel:LogFetchCollectionRequest><ClientPath>/x</ClientPath>"
                           "<LogFileName>download.zip</LogFileName>"
                           "</zel:LogFetchCollectionRequest>")
    with tempfile.NamedTemporaryFile() as request:
        request.write(body.encode())
        request.flush()
        ours = best_of(3, lambda: subprocess.run(
            ["curl", "-s", "-f", "-o", "/dev/null", "-H", "Content-Type: text/xml",
             "--data-binary", "@" + request.name, "http://127.0.0.1:8070/"], check=True))
    peer = best_of(3, lambda: subprocess.run(
        ["curl", "-s", "-f", "-o", "/dev/null", "http://127.0.0.1:8081/download.zip"],
        check=True))
    mb = os.path.getsize(big) / 1e6
    rows.append(("DIME download, %.0f MB" % mb, "%.2f s (%.0f MB/s)" % (ours, mb / ours),
                 "nginx + curl: %.2f s (%.0f MB/s)" % (peer, mb / peer),
                 "%.2fx (target 0.8x)" % (peer / ours)))

    # The same with a job, whose progress every piece of the attachment reports.
    def download_with_job():
        job = ("<Status><CommandID>bench-%d</CommandID><ClientIP>x</ClientIP><CommandType>ct_fetchlog"
               "</CommandType><CommandStatus>cs_pending</CommandStatus><ProgressPercent>0</ProgressPercent>"
               "<FinishedPhases>0</FinishedPhases></Status>" % time.monotonic_ns())
        r = subprocess.run(
            ["curl", "-s", "-f", "-o", "/dev/null", "-H", "Content-Type: text/xml", "--data-binary", "@-",
             "http://127.0.0.1:8070/"], check=True,
            input=body.replace("</zel:LogFetchCollectionRequest>", job + "</zel:LogFetchCollectionRequest>")
            .encode())
        return r
    ours = best_of(3, download_with_job)
    rows.append(("DIME download with a job, %.0f MB" % mb, "%.2f s (%.0f MB/s)" % (ours, mb / ours),
                 "nginx + curl: %.2f s (%.0f MB/s)" % (peer, mb / peer),
                 "%.2fx (target 0.8x)" % (peer / ours)))

    def log_list():
        code, data = e2e.post("<zel:LogListRequest/>")
        assert code == 200 and b"harborchannel1" in data, data[:300]
    ours = best_of(3, log_list)
    rows.append(("LogList, %d log files" % (listing + 8), "%.3f s" % ours, "", ""))

    with open("/proc/%d/status" % program.proc.pid) as f:
        hwm = [l.split()[1] for l in f if l.startswith("VmHWM")][0]
    rows.append(("service peak memory (VmHWM)", "%.1f MB" % (int(hwm) / 1024), "", ""))

    # The listing tree above is replaced by 8 channels x 10,000 files.
    subprocess.run(["rm", "-rf", folder], check=True)
    subprocess.run(["cp", "-a", os.path.join(source, "tests", "e2e", "fixture", "var", "opt", "ZEL",
                                             "logwatched", "BrixLog1"), folder], check=True)
    e2e.stamp_mtimes(folder)
    list_against_find(rows)
    program.terminate(10)


def main():
    args = sys.argv[1:]
    scale = 1
    if "--scale" in args:
        i = args.index("--scale")
        scale = int(args[i + 1])
        del args[i:i + 2]
    if args and args[0] == "--inside":
        inside(args[1], args[2], scale)
        return 0
    if len(args) != 2:
        print(__doc__)
        return 2
    return subprocess.call(["unshare", "-m", "-n", "--propagation", "private", "/usr/bin/python3",
                            os.path.abspath(__file__), "--inside", args[0],
                            os.path.abspath(args[1]), "--scale", str(scale)])


if __name__ == "__main__":
    sys.exit(main())
