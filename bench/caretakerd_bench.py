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
  - the service's peak memory (VmHWM).
Prints one table; ratios above 1 mean caretakerd is faster.
"""
import os
import subprocess
import sys
import tempfile
import time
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


def inside(source, binary, scale):
    sys.path.insert(0, os.path.join(source, "tests", "e2e"))
    import caretakerd_e2e as e2e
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

        def log_list():
            code, data = e2e.post("<zel:LogListRequest/>")
            assert code == 200 and b"harborchannel1" in data, data[:300]
        ours = best_of(3, log_list)
        rows.append(("LogList, %d log files" % (listing + 8), "%.3f s" % ours, "", ""))

        with open("/proc/%d/status" % program.proc.pid) as f:
            hwm = [l.split()[1] for l in f if l.startswith("VmHWM")][0]
        rows.append(("service peak memory (VmHWM)", "%.1f MB" % (int(hwm) / 1024), "", ""))
        program.terminate(10)
    finally:
        program.kill()
        nginx.terminate()
        nginx.wait()

    widths = [max(len(r[i]) for r in rows + [("what", "caretakerd", "peer", "ratio")])
              for i in range(4)]
    line = lambda r: "| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"
    print(line(("what", "caretakerd", "peer", "ratio")))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))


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
