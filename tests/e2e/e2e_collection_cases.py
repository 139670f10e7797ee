"""End-to-end cases of collection builds: malformed log-type keys, and the quota while an archive grows."""
from e2e_support import *  # noqa: F401,F403
from e2e_front_cases import check_given_back, first_figures

QUOTA = 20000000000
QUOTA_TEXT = b"Quota exceeded. Please delete old log packages before generating new ones."
QUOTA_RECORD = "LogFileAggregator::ProcessLogEntries() Didn't move finished zip file. Quota exceeded. No logs for you."


def bytes_read(pid):
    """What the process has read so far (rchar of /proc/PID/io)."""
    with open("/proc/%d/io" % pid) as f:
        return int(re.search(r"rchar: (\d+)", f.read()).group(1))


def job_result(command_id):
    """(state, error details) of one of this client's jobs."""
    job = job_of(None, command_id)
    return job["CommandStatus"], job.get("ErrorDetails", "").encode()


def case_bad_key():
    # A key whose channel number does not parse is an unknown key: the rest
    # of the collection is built, and no internal error reaches the client.
    p = Program()
    try:
        start = first_figures(p)
        for n, key in enumerate(["harborchannel0x1", "harborchannel", "harborchannel 1", "xharborchannel1",
                                 "harborchannel99999999999"]):
            job = "key%d" % n
            code, data = post("<zel:LogCreateAndFetchCollectionRequest>%s<LogFilePath>/x</LogFilePath>%s"
                              "</zel:LogCreateAndFetchCollectionRequest>" % (
                                  sources(key, "systemlogs"), status(job, "ct_loggather")))
            check(code == 200, "%r: HTTP %d %s" % (key, code, data[:400]))
            with open("/tmp/bad_key.zip", "wb") as f:
                f.write(parse_dime(data)[1][2])
            names = zipfile.ZipFile("/tmp/bad_key.zip").namelist()
            check(any(n.endswith("syslog") for n in names), "%r: the collection lacks syslog: %s" % (key, names))
            check(job_result(job) == ("cs_finished", b""), "%r: job %s" % (key, job_result(job),))
        # A collection of nothing but such a key is an empty one, not a fault.
        code, data = post("<zel:LogCreateCollectionRequest>%s</zel:LogCreateCollectionRequest>"
                          % sources("harborchannel0x1"))
        check(code == 200, "only a malformed key: HTTP %d %s" % (code, data[:400]))
        check(not any("lexical" in t for t in log_texts()), "an internal error text in the log")
        check_given_back(p.proc.pid, start)
        code, _ = p.terminate(10)
        check(code == 0, "exit %s" % code)
    finally:
        p.kill()


def case_quota_build():
    # The collections folder is all but full (a sparse file counts by its
    # size), and a user's 40 GB sparse log lies in a channel folder. The
    # archive, deflating that log about 229:1, could never be stored: the
    # build stops as soon as it is larger than the room left. The system
    # logs before it fit.
    room = 1 << 20
    with open(COLLECTIONS + "filler", "wb") as f:
        f.truncate(QUOTA - room - sum(os.path.getsize(COLLECTIONS + n) for n in os.listdir(COLLECTIONS)))
    log_bytes = 40 << 30
    with open("/var/opt/ZEL/logwatched/BrixLog1/cardlog_2026-11-01__00-00-00.txt", "wb") as f:
        f.truncate(log_bytes)
    p = Program()
    try:
        start = first_figures(p)
        pid = p.proc.pid

        largest = [0]
        done = threading.Event()

        def watch():
            while not done.is_set():
                for name in temp_archives():
                    try:
                        largest[0] = max(largest[0], os.path.getsize("/tmp/" + name))
                    except OSError:
                        pass
                time.sleep(0.002)
        watcher = threading.Thread(target=watch)
        watcher.start()
        read_before = bytes_read(pid)
        began = time.time()
        try:
            code, data = post("<zel:LogCreateCollectionRequest>%s%s</zel:LogCreateCollectionRequest>" % (
                sources("systemlogs", "harborchannel1"), status("sparse", "ct_collectlog")))
        finally:
            done.set()
            watcher.join()
        took, read = time.time() - began, bytes_read(pid) - read_before
        print("build over a 40 GB sparse log: %.2f s, %d MB read, temporary archive at most %d KiB" % (
            took, read >> 20, largest[0] >> 10))
        check(code == 500 and QUOTA_TEXT in data, "HTTP %d %s" % (code, data[:400]))
        check(job_result("sparse") == ("cs_failed", QUOTA_TEXT), "job %s" % (job_result("sparse"),))
        # The entry finished before the stop keeps its progress.
        job = job_of(None, "sparse")
        check((job.get("ProgressDetails"), float(job.get("ProgressPercent", "nan"))) == (
            "Finished collecting log entry 1 of 2", 50.0), "job progress %s" % job)
        # Stopped within a block of the room left, about 229 x the room into the log.
        check(largest[0] <= room + (256 << 10), "the temporary archive grew to %d bytes" % largest[0])
        check(read < log_bytes // 16, "%d bytes of the log were read" % read)
        check(not temp_archives(), "temporary archives left: %s" % temp_archives())
        check(os.listdir(COLLECTIONS) == ["filler"], "collections: %s" % os.listdir(COLLECTIONS))
        # The quota's own record; stopping on purpose is no failed write.
        check_log_records([(QUOTA_RECORD, "zelmaintenance/service/LogFileAggregator", 165, "ProcessLogEntries")])
        check(not any("closing zip file" in t for t in log_texts()), "a failed write was logged")

        # What fits in the room is still built.
        code, data = post("<zel:LogCreateCollectionRequest>%s%s</zel:LogCreateCollectionRequest>" % (
            sources("systemlogs"), status("small", "ct_collectlog")))
        check(code == 200, "a small build: HTTP %d %s" % (code, data[:400]))
        check(job_result("small")[0] == "cs_finished", "job %s" % (job_result("small"),))

        check_given_back(pid, start)
        code, _ = p.terminate(10)
        check(code == 0, "exit %s" % code)
        os.unlink(COLLECTIONS + "filler")
        check_no_leftovers()
    finally:
        p.kill()
