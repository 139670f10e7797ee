"""End-to-end cases of collection builds: malformed log-type keys."""
from e2e_support import *  # noqa: F401,F403


def job_of(command_id):
    """(state, error details) of one of this client's jobs."""
    code, data = post("<zel:LogStatusRequest/>")
    check(code == 200, "LogStatus: HTTP %d" % code)
    m = re.search(rb"<CommandID>%s</CommandID>.*?<CommandStatus>(\w+)</CommandStatus>(.*?)</Status>"
                  % command_id.encode(), data, re.S)
    check(m, "no job %s in %s" % (command_id, data[:600]))
    details = re.search(rb"<ErrorDetails>([^<]*)</ErrorDetails>", m.group(2))
    return m.group(1).decode(), details.group(1) if details else b""


def case_bad_key():
    # A key whose channel number does not parse is an unknown key: the rest
    # of the collection is built, and no internal error reaches the client.
    p = Program()
    try:
        p.wait_port()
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
            check(job_of(job) == ("cs_finished", b""), "%r: job %s" % (key, job_of(job),))
        # A collection of nothing but such a key is an empty one, not a fault.
        code, data = post("<zel:LogCreateCollectionRequest>%s</zel:LogCreateCollectionRequest>"
                          % sources("harborchannel0x1"))
        check(code == 200, "only a malformed key: HTTP %d %s" % (code, data[:400]))
        check(not any("lexical" in t for t in log_texts()), "an internal error text in the log")
        code, _ = p.terminate(10)
        check(code == 0, "exit %s" % code)
    finally:
        p.kill()

