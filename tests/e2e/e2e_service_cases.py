"""End-to-end cases of the running service: a session, its log segment, stops mid-work, product users."""
import e2e_support as support
from e2e_support import *  # noqa: F401,F403


def case_session():
    host = socket.gethostname()
    listener = Listener()
    p = Program()
    try:
        p.wait_port()
        check_idle_priorities(p.proc.pid, 4)
        deadline = time.time() + 30  # a bound for a hang; the idle class waits on a busy machine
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
        # A whole session: start-up, requests, a collection, shutdown.
        check_record_sources(minimum=20)
        lfa = "zelmaintenance/service/LogFileAggregator"
        check_log_records([
            ("Moved thread affinity of QObject ", "zelcore/ZELQThreadWrapper", 35, "AddObject"),
            ("Handle signal: 15", "zelcore/OSSignalHandler", 39, "SignalHandler"),
            ("Binding multicast listening socket to ", "zelwsdd/zelwsdd/WsddBaseThread", 408,
             "BindMulticast"),
            ("imr_multiaddr 239.255.255.250", "zelwsdd/zelwsdd/WsddBaseThread", 468,
             "BindMulticast"),
            ("Socket bound successfully", "zelwsdd/zelwsdd/WsddBaseThread", 539, "BindMulticast"),
            ("ZEL MaintenanceApplication is started.", "MaintenanceApplication", 25, "Init"),
            ("ZEL MaintenanceApplication is stopped.", "MaintenanceApplication", 75, "BeforeQuit"),
            ("Start WebService main thread", "MaintenanceWorker", 55, "MaintenanceWorker"),
            ("End WebService main thread", "MaintenanceWorker", 60, "~MaintenanceWorker"),
            ("Socket connection successful ", "MaintenanceWorker", 247, "ConfigureWebservice"),
            (" accepts socket ", "MaintenanceWorker", 91, "SlotDoWork"),
            ("HTTP GET Request: ", "MaintenanceWorker", 321, "http_get_handler"),
            ("LogSourceAggregator::DetermineLogEntriesFromSubfolders() logs for harborchannel1 "
             "start on ", "zelmaintenance/service/LogSourceAggregator", 226,
             "DetermineLogEntriesFromSubfolders"),
            ("LogFileAggregator::ProcessLogEntries() - Processing: ", lfa, 94, "ProcessLogEntries"),
            ("LogFileAggregator::ProcessLogEntries() - Zipping: ", lfa, 101, "ProcessLogEntries"),
            ("LogFileAggregator::ProcessLogEntries() zip file written successfully.", lfa, 144,
             "ProcessLogEntries"),
            ("LogFileAggregator::ProcessLogEntries() zip file populated successfully.", lfa, 153,
             "ProcessLogEntries"),
        ])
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
    job = job_of(None, command_id)
    return job["CommandStatus"], float(job["ProgressPercent"])


def check_operator_tools():
    """The README's client recipes against the running service: the command
    type each collection operation expects, the DIME extraction script on a
    real answer and on a fault, and the log reader on the live log."""
    extract = os.path.join(support.SOURCE_DIR, "scripts", "dime_extract.py")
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
    deadline = time.time() + 30  # a bound for a hang; the idle class waits on a busy machine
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

    reader = os.path.join(support.SOURCE_DIR, "libzellog", "tools", "read_segment.py")
    r = subprocess.run(["/usr/bin/python3", reader, "MaintenanceServerLog1"], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=30)
    check(r.returncode == 0 and r.stderr == "", "read_segment: %d %s" % (r.returncode, r.stderr))
    lines = r.stdout.splitlines()
    check(any(" *** START LOGGING *** " in l for l in lines), "no start banner in %s" % lines[:8])
    check(all(re.match(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d [0-9a-f]{8} -?\d+ ", l)
              for l in lines), "a line without its time: %s" % lines[:4])


def readme_blocks(containing):
    """The README's code blocks (sh or python) that contain the text."""
    with open(os.path.join(support.SOURCE_DIR, "README.md")) as f:
        blocks = re.findall(r"```(?:sh|python)\n(.*?)```", f.read(), re.S)
    return [b for b in blocks if containing in b]


def run_from_top_folder(code, work):
    """Runs sh code with bash as the README's reader would: in a folder that
    shows the repository's scripts where the top folder has them."""
    if not os.path.exists(os.path.join(work, "scripts")):
        os.symlink(os.path.join(support.SOURCE_DIR, "scripts"), os.path.join(work, "scripts"))
    return subprocess.run(["bash", "-euo", "pipefail", "-c", code], cwd=work, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=60)


def check_readme_recipes():
    """The README's code blocks work as copied: the curl helper with the
    create-and-fetch recipe and with the recipe that lists, fetches and
    deletes, and the zeep client pointed at this machine."""
    helper = readme_blocks("soap() {")
    fetch = readme_blocks("LogCreateAndFetchCollectionRequest")
    others = readme_blocks("LogDeleteAllCollectionsRequest")
    zeep = readme_blocks("create_service")
    check(len(helper) == 1 and len(fetch) == 1 and len(others) == 1 and len(zeep) == 1,
          "README blocks not found")
    work = tempfile.mkdtemp(dir="/tmp")
    r = run_from_top_folder(helper[0] + fetch[0], work)
    check(r.returncode == 0 and "syslog" in r.stdout, "README fetch recipe: %s" % r.stdout)
    r = subprocess.run(["unzip", "-tq", os.path.join(work, "collection.zip")], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    check(r.returncode == 0, "README fetch recipe, unzip -t: %s" % r.stdout)
    os.unlink(os.path.join(work, "collection.zip"))

    r = run_from_top_folder(helper[0] + others[0], work)
    check(r.returncode == 0, "README recipe of the other operations: %s" % r.stdout)
    uuid_text = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
    check(re.search(r"<CommandID>%s</CommandID>" % uuid_text, r.stdout),
          "the README's jobs have no UUID CommandID: %s" % r.stdout[:600])
    saved = re.search(r"collection\.zip: \d+ bytes of application/zip \(the service named it "
                      r"/home/me/(gathered_logs_\S+\.zip)\)", r.stdout)
    check(saved, "README recipe fetched nothing: %s" % r.stdout[-600:])
    check(not [n for n in os.listdir(COLLECTIONS) if n.endswith(".zip")], "collections left after the recipe")
    r = subprocess.run(["unzip", "-tq", os.path.join(work, "collection.zip")], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    check(r.returncode == 0, "README fetch of a listed collection, unzip -t: %s" % r.stdout)

    code = zeep[0].replace("http://192.168.1.20:8070/", "http://127.0.0.1:8070/")
    r = subprocess.run(["/usr/bin/python3", "-c", code], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=60)
    check(r.returncode == 0 and "\nsystemlogs " in r.stdout and "harborchannel1 2014-" in r.stdout,
          "README zeep recipe: %s" % r.stdout)
    # As the README warns: zeep cannot take the attachment of either fetching operation.
    fetching = code + """
sources = {"Source": [{"Type": "systemlogs", "StartTime": "", "DurationSeconds": 0}]}
service.LogCreateCollection(Sources=sources)
name = service.LogListCollections()[0]
for call in (lambda: service.LogFetchCollection(ClientPath="/x", LogFileName=name),
             lambda: service.LogCreateAndFetchCollection(Sources=sources, LogFilePath="/x")):
    try:
        call()
        print("no error")
    except Exception as e:
        print("raised", str(e).splitlines()[0])
"""
    r = subprocess.run(["/usr/bin/python3", "-c", fetching], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=60)
    check(r.stdout.count("raised Server returned response (200) with invalid XML") == 2,
          "zeep on the fetching operations: %s" % r.stdout[-600:])
    post("<zel:LogDeleteAllCollectionsRequest/>")
    shutil.rmtree(work)


# Seconds find_service.py listens for an answer that must come.
ANSWER_WAIT = 8


def case_discovery():
    # What the README says a client sends and gets back, through
    # scripts/find_service.py: its own commands as they stand, the types a
    # Probe may ask for, and a Probe to the host alone when multicast has no
    # route.
    p = Program()
    try:
        p.wait_port()
        block = readme_blocks("find_service.py")
        check(len(block) == 1, "README discovery block not found")
        work = tempfile.mkdtemp(dir="/tmp")
        r = run_from_top_folder(block[0].replace("192.168.1.20", "127.0.0.1"), work)
        check(r.returncode == 0, "README discovery commands: %s" % r.stdout)
        # The first command: one service, answering the multicast Probe.
        outputs = r.stdout.split("urn:uuid:")[1:]
        check(len(outputs) == 2, "services found: %s" % r.stdout)
        host = socket.gethostname()
        for output in outputs:
            check("\n  XAddrs: http://127.0.0.1:8070\n" in output, output)
            check("\n  Types: %s\n" % " ".join(expected_types(host)) in output, output)
            check("\n  MetadataVersion: 1\n" in output, output)
        check(outputs[0].count("answered") == 1 and
              "answered the probe to multicast 239.255.255.250:3702 from 127.0.0.1" in outputs[0],
              outputs[0])
        check("answered the probe to 127.0.0.1:3702 from 127.0.0.1" in outputs[1], outputs[1])

        script = os.path.join(support.SOURCE_DIR, "scripts", "find_service.py")
        # (arguments, seconds listened, exit code, text the output holds); from
        # another folder. An answer comes within half a second, but seconds
        # later from the idle class on a busy machine: answers are awaited
        # far longer than that.
        table = [(["--types", "service_name__MAINTENANCE software_version__1.0.1.16"], ANSWER_WAIT, 0,
                  "XAddrs: "),
                 (["--all"], ANSWER_WAIT, 0, "XAddrs: "),
                 (["--types", "software_name__OTHER"], 1, 1, "no service answered within 1 s"),
                 (["--types", "service_name__maintenance"], 1, 1, "no service answered")]
        for args, seconds, code, text in table:
            r = subprocess.run(["/usr/bin/python3", script, "--seconds", str(seconds)] + args, cwd="/",
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
            check(r.returncode == code and text in r.stdout, "%s, listening %s s: exit %d, %s" % (
                args, seconds, r.returncode, r.stdout))

        subprocess.run(["ip", "route", "del"] + MULTICAST_ROUTE, check=True)
        r = subprocess.run(["/usr/bin/python3", script, "--seconds", str(ANSWER_WAIT), "127.0.0.1"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        check(r.returncode == 0 and "answered the probe to 127.0.0.1:3702 from 127.0.0.1" in r.stdout and
              "multicast" not in r.stdout and "cannot probe multicast" in r.stderr,
              "without a multicast route: %d %s %s" % (r.returncode, r.stdout, r.stderr))
        subprocess.run(["ip", "route", "add"] + MULTICAST_ROUTE, check=True)
        shutil.rmtree(work)
        code, _ = p.terminate(10)
        check(code == 0, "exit %s" % code)
    finally:
        p.kill()


def silent_client():
    s = socket.create_connection(("127.0.0.1", 8070))
    return s  # says nothing


def make_big_collection():
    with zipfile.ZipFile(COLLECTIONS + "big.zip", "w", zipfile.ZIP_STORED) as z:
        z.writestr("random.bin", os.urandom(32 * 1024 * 1024))


def slow_download():
    """curl fetching big.zip at 1 MB/s (32 s), once its first 100 KB came."""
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
    return download


def case_sigterm_download():
    # A large collection downloaded slowly, and a client that says nothing.
    make_big_collection()
    listener = Listener()
    p = Program()
    try:
        p.wait_port()
        quiet = silent_client()
        download = slow_download()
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
        # The download was cut off, and its threads ended before the process.
        check_log_has("1 downloads cut off at shutdown, 0 of them not ended in time.")
        read_segment()
    finally:
        p.kill()


def detected_signals(p):
    p.stderr.seek(0)
    text = p.stderr.read().decode(errors="replace")
    return [line for line in text.splitlines() if line.startswith("Detected signal")]


def case_signals_while_stopping():
    """Signals that come while the service stops (waiting for a slow
    download) each get their line; the first one stops it, with
    0 and in the time a stop takes."""
    make_big_collection()
    p = Program()
    try:
        p.wait_port()
        download = slow_download()
        start = time.time()
        signals = [(signal.SIGTERM, 0.2), (signal.SIGINT, 0.2), (signal.SIGTERM, 0.1), (signal.SIGINT, 0)]
        for number, pause in signals:
            p.proc.send_signal(number)
            time.sleep(pause)
        check(p.proc.poll() is None, "the service ended before the last signal")
        code = p.wait(8)
        took = time.time() - start
        check(code == 0, "exit %s" % code)
        check(took < 6, "shutdown took %.1f s" % took)
        names = {signal.SIGTERM: "SIGTERM", signal.SIGINT: "SIGINT"}
        want = ["Detected signal %d '%s'." % (number, names[number]) for number, _ in signals]
        # Signals still pending together when the service gets a core (it
        # runs in the idle class) come lowest number first, as the kernel
        # hands them out: each gets its line, in that order or as sent.
        check(sorted(detected_signals(p)) == sorted(want),
              "standard error said %r, want %r" % (detected_signals(p), want))
        download.kill()
        download.wait()
        check_no_leftovers()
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
