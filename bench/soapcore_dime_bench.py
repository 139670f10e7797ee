#!/usr/bin/python3
"""DIME download throughput of the SOAP core against nginx.

Usage: soapcore_dime_bench.py TESTSERVER [--sizes-mib 300,2048] [--runs 5]

Starts the harness server (the real accept loop, request threads and DIME
streaming) and nginx (sendfile on) on loopback ports, writes the files into a
temporary folder, then downloads each file with curl from both, in turns,
best of --runs. Prints throughput, the ratio (service / nginx) and the service's peak
memory during the downloads.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ENVELOPE = ('<?xml version="1.0"?><SOAP-ENV:Envelope '
            'xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:zel="http://www.zel.com/zelmaintenance.xsd"><SOAP-ENV:Body>'
            '<zel:LogFetchCollectionRequest><ClientPath>c</ClientPath>'
            '<LogFileName>%s</LogFileName></zel:LogFetchCollectionRequest>'
            '</SOAP-ENV:Body></SOAP-ENV:Envelope>')

NGINX_CONF = """worker_processes 1;
daemon off;
pid %(dir)s/nginx.pid;
error_log %(dir)s/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path %(dir)s/body;
  proxy_temp_path %(dir)s/proxy;
  fastcgi_temp_path %(dir)s/fastcgi;
  uwsgi_temp_path %(dir)s/uwsgi;
  scgi_temp_path %(dir)s/scgi;
  server { listen 127.0.0.1:%(port)d; root %(root)s; }
}
"""


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_file(path, mib):
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for i in range(mib):
            f.write(block[i % 251:] + block[:i % 251])
    os.chmod(path, 0o644)


def curl(args):
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}"] + args,
                         check=True, capture_output=True, text=True).stdout.split()
    if out[0] != "200":
        raise RuntimeError("HTTP %s" % out[0])
    return int(out[1])


def best_interleaved(runs, fns):
    """Best time of each function, run in turns so that all see the same load."""
    times = [[] for _ in fns]
    sizes = [0] * len(fns)
    for _ in range(runs):
        for i, fn in enumerate(fns):
            start = time.perf_counter()
            sizes[i] = fn()
            times[i].append(time.perf_counter() - start)
    return [(min(t), n) for t, n in zip(times, sizes)]


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("testserver")
    parser.add_argument("--sizes-mib", default="300,2048")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    if not os.path.exists(nginx):
        sys.exit("nginx is not installed (scripts/setup.sh installs nginx-light)")

    work = tempfile.mkdtemp(prefix="dimebench")
    os.chmod(work, 0o755)  # nginx's workers run as another user
    server = ngx = None
    try:
        files = os.path.join(work, "files")
        os.makedirs(files, mode=0o755)
        sizes = [int(s) for s in args.sizes_mib.split(",")]
        for mib in sizes:
            write_file(os.path.join(files, "c%d.zip" % mib), mib)
        for d in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
            os.makedirs(os.path.join(work, d))
        nport = free_port()
        with open(os.path.join(work, "nginx.conf"), "w") as f:
            f.write(NGINX_CONF % {"dir": work, "port": nport, "root": files})
        ngx = subprocess.Popen([nginx, "-c", os.path.join(work, "nginx.conf"), "-p", work],
                               stderr=subprocess.DEVNULL)
        server = subprocess.Popen([args.testserver, "--folder", files], stdout=subprocess.PIPE, text=True)
        sport = int(server.stdout.readline().split()[1])
        time.sleep(0.3)
        base_kib = peak_kib(server.pid)

        print("%-8s %12s %12s %8s" % ("size", "DIME MB/s", "nginx MB/s", "ratio"))
        for mib in sizes:
            name = "c%d.zip" % mib
            (t_dime, n_dime), (t_ngx, n_ngx) = best_interleaved(args.runs, [
                lambda: curl(["-H", "Content-Type: text/xml", "--data-binary", ENVELOPE % name,
                              "http://127.0.0.1:%d/" % sport]),
                lambda: curl(["http://127.0.0.1:%d/%s" % (nport, name)])])
            if n_dime < mib << 20 or n_ngx != mib << 20:
                raise RuntimeError("short download")
            dime = mib * 1.048576 / t_dime
            web = mib * 1.048576 / t_ngx
            print("%-8s %12.0f %12.0f %8.2f" % ("%d MiB" % mib, dime, web, dime / web))
        print("service peak memory: %.1f MiB before, %.1f MiB after the downloads"
              % (base_kib / 1024.0, peak_kib(server.pid) / 1024.0))
    finally:
        for p in (server, ngx):
            if p:
                p.terminate()
                p.wait(timeout=20)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
