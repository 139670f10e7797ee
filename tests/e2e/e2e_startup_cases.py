"""End-to-end cases of the program's start: arguments, addresses, priorities, purge, one instance."""
import fcntl

from e2e_support import *  # noqa: F401,F403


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
        listener.collect(30, until=lambda ms: any(m.kind == "Bye" for m in ms))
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
    check_log_records([
        ("Socket join mutlicast group failed with error", "zelwsdd/zelwsdd/WsddBaseThread", 523,
         "BindMulticast"),
        ("Failed to start WSDD - aborting", "zelmaintenance/service/maintenance_main", 97,
         "InitBeacon"),
        ("Could not Start wsdd server: ", "maintenance_main", 130, "main"),
    ])
    check_said(said, "caretakerd: WS-Discovery cannot start: Socket join mutlicast group failed")
    # The service itself stops the same way.
    code, said = run_saying([])
    check(code == 3, "the service without a route must exit 3")
    check_log_records([
        ("Could not Start wsdd server: ", "maintenance_main", 195, "main"),
        ("Network.conf does not exist!", "zelconfig/libzelconfig/ConfigNetworkCommon", 92,
         "ObtainUsableNetworkInterface"),
        ("Did not find network.conf after wsdd error. Stop program", "maintenance_main", 201,
         "main"),
    ])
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
        check_log_records([
            ("Found network.conf after wsdd error. Bind Unicast Mode. IP: 127.0.0.1",
             "maintenance_main", 198, "main"),
            ("MaintenanceBeacon::MaintenanceBeacon() -Found network.conf used to hint preferred "
             "net. IP: 127.0.0.1", "zelmaintenance/service/MaintenanceBeacon", 34,
             "MaintenanceBeacon"),
        ])
        listener.collect(30, until=lambda ms: any(m.kind == "Hello" for m in ms))
        check(listener.of_kind("Hello"), "no Hello from the fallback start")
        code, _ = p.terminate(10)
        check(code == 0, "exit %s after SIGTERM" % code)
        listener.collect(30, until=lambda ms: any(m.kind == "Bye" for m in ms))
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
    listener.collect(30, until=lambda ms: any(m.kind == "Bye" for m in ms))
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
    listener.collect(30, until=lambda ms: any(m.kind == "Bye" for m in ms))
    hellos = listener.of_kind("Hello")
    check(hellos, "no Hello")
    check(hellos[0].xaddrs() == "http://127.0.0.3:8070 http://127.0.0.2:8070",
          "XAddrs %r" % hellos[0].xaddrs())


def case_nice():
    # Levels set as such, not added to the tests' own: a suite run under nice
    # would otherwise start the program where it rightly serves.
    code, said = run_saying([], niceness=-5)
    check(code == 3, "a start at nice -5 must exit 3")
    check_said(said, "caretakerd: cannot set nice level 19 (reached 14)")
    # The options leave the priorities alone, so nice -5 does not stop them.
    for option in ("-justinitshm", "-testwsdd"):
        check(run([option], niceness=-5) == 0, "%s at nice -5" % option)
    p = Program(niceness=5)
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


def runs_own_code(pid):
    """Whether the program's own code runs: before main, its log connection
    maps the segment. Until then only the dynamic loader runs, and a signal
    takes its default action."""
    try:
        with open("/proc/%d/maps" % pid) as f:
            return SEGMENT in f.read()
    except OSError:
        return False


# A start that has not ended this long after its signal hangs. Healthy
# starts end within a second; in the idle class on a busy machine the step
# under way (a discovery start, say) takes seconds before the start ends.
SIGNALLED_HANG = 60


def signalled_start(args, sig, delay, ignore_int=False):
    """Starts the program (through a shell that ignores SIGINT when asked),
    sends sig delay seconds after its own code began, and returns (exit code
    or None when it did not end, seconds from the signal to the end, the
    program's "caretakerd: " lines)."""
    prefix = ["sh", "-c", 'trap "" INT; exec "$0" "$@"'] if ignore_int else []
    p = Program(args, prefix)
    try:
        deadline = time.time() + SIGNALLED_HANG
        while not runs_own_code(p.proc.pid) and p.proc.poll() is None:
            check(time.time() < deadline, "%s: the program never mapped its log" % args)
            time.sleep(0.0002)
        time.sleep(delay)
        sent = time.time()
        p.proc.send_signal(sig)
        try:
            code = p.proc.wait(SIGNALLED_HANG)
        except subprocess.TimeoutExpired:
            code = None
        return code, time.time() - sent, p.said()
    finally:
        p.kill()


def lock_is_free():
    if not os.path.exists("/run/caretakerd.lock"):
        return True
    with open("/run/caretakerd.lock") as f:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except OSError:
            return False


def case_early_signal():
    # SIGTERM or SIGINT at any instant once the program's own code runs, also
    # with SIGINT ignored by the starting shell: every start ends with 0, in
    # a few seconds, and leaves nothing behind (no temporary archive, no lock,
    # a Bye for every Hello).
    delays = [0, 0.0003, 0.0007, 0.001, 0.0015, 0.002, 0.003, 0.004, 0.006, 0.008, 0.012, 0.02,
              0.03, 0.05, 0.08, 0.12, 0.2, 0.3]
    starts = []
    for i, delay in enumerate(delays):
        starts += [([], signal.SIGTERM, delay, False), ([], signal.SIGINT, delay, i % 2 == 0),
                   ([], signal.SIGINT, delay, i % 2 == 1)]
    starts += [(["-testwsdd"], signal.SIGTERM, d, False) for d in (0, 0.001, 0.003, 0.01, 0.05)]
    starts += [(["-testwsdd"], signal.SIGINT, d, True) for d in (0, 0.002, 0.02)]
    starts += [(["-justinitshm"], signal.SIGINT, d, True) for d in (0, 0.0005, 0.001)]
    listener = Listener()
    wrong, ends = [], []
    for n, (args, sig, delay, ignore_int) in enumerate(starts, 1):
        code, took, said = signalled_start(args, sig, delay, ignore_int)
        what = "start %d, %s %s%s after %.4f s" % (n, args, signal.Signals(sig).name,
                                                  " (ignored by the shell)" if ignore_int else "", delay)
        if code != 0:
            wrong.append("%s: %s %.1f s after the signal, saying %r" % (
                what, "not ended" if code is None else "exit %s" % code, took, said))
        ends.append((took, what, code))
        check(lock_is_free(), "%s: the lock is still held" % what)
        check_no_leftovers()
        listener.collect(0.01)
    # Slow to end: against this run's own typical start, as the machine may be busy.
    typical = sorted(e[0] for e in ends)[len(ends) // 2]
    slow = max(20.0, 20 * typical)
    wrong += ["%s: ended %.1f s after the signal, this run's median %.2f s" % (what, took, typical)
              for took, what, code in ends if code == 0 and took > slow]
    print("signalled starts: median end %.3f s, slowest %.3f s" % (typical, max(e[0] for e in ends)))
    check(not wrong, "%d of %d signalled starts went wrong:\n  %s" % (len(wrong), len(starts),
                                                                    "\n  ".join(wrong)))
    listener.collect(0.3)
    hellos = set(m.endpoint() for m in listener.of_kind("Hello"))
    byes = set(m.endpoint() for m in listener.of_kind("Bye"))
    check(hellos, "no start got as far as its Hello")
    check(hellos <= byes, "%d Hellos without a Bye" % len(hellos - byes))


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
        listener.collect(30, until=lambda ms: len([m for m in ms if m.kind == "Hello"]) >= 2)
        hellos, byes = len(listener.of_kind("Hello")), len(listener.of_kind("Bye"))
        check(hellos == 2, "the first start sent %d Hellos" % hellos)
        busy = {"/tmp/ZELbuild1maintenance": b"archive being built",
                COLLECTIONS + ".gathering_Busy01": b"copy being moved",
                COLLECTIONS + "done.zip": b"finished collection"}
        for path, data in busy.items():
            with open(path, "wb") as f:
                f.write(data)
        start = time.time()
        # It must not wait for the first one (which never ends here): healthy
        # it ends at once, busy within seconds.
        code, said = run_saying([], timeout=60)
        check(code == 2, "the second start exited %s, want 2" % code)
        check(time.time() - start < 30, "the second start took %.1f s" % (time.time() - start))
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
