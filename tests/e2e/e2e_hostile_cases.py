"""End-to-end cases of clients that try to break what others see: characters
XML forbids in a request, and downloads that are never read. The client
binds 127.0.0.5 (on lo in the case's network namespace)."""
from e2e_support import *  # noqa: F401,F403
from e2e_front_cases import check_given_back, exchange, figures, first_figures, http_post, status_of
from e2e_job_cases import MISSING_FETCH, Download, check_job, create_body, random_collection

A = "127.0.0.5"


def connections_from(source):
    """The service's established connections to `source`."""
    r = subprocess.run(["ss", "-Htn", "state", "established", "( sport = :8070 )"],
                       stdout=subprocess.PIPE, universal_newlines=True, timeout=10)
    return sum(1 for line in r.stdout.splitlines() if " %s:" % source in line)


def case_stalled_download_timeout():
    # Downloads whose readers never read: once the send has timed out (the
    # connection's I/O time-out, 300 s) the job fails and the connection and
    # its thread go within seconds, not after a second time-out.
    random_collection("big.zip", 64 * 1024)
    p = Program()
    try:
        start = first_figures(p)
        pid = p.proc.pid
        stalled = [Download(A, "big.zip", "stall%d" % i, rcvbuf=4096) for i in range(4)]
        deadline = time.time() + 10
        while time.time() < deadline and not all(d.answered() for d in stalled):
            time.sleep(0.05)
        check(all(d.answered() for d in stalled), "the downloads did not begin")
        began = time.time()
        busy = figures(pid)
        # The jobs fail and the connections close moments apart, so one poll
        # can find the connections gone before its LogStatus saw the jobs
        # failed: wait for both, the second at most 30 s after the first.
        failed_at = closed_at = None
        until = began + 700
        while time.time() < until and (failed_at is None or closed_at is None):
            time.sleep(2)
            if failed_at is None:
                jobs = jobs_of(A) or {}
                if len(jobs) == 4 and all(j["CommandStatus"] == "cs_failed" for j in jobs.values()):
                    failed_at = time.time() - began
            if closed_at is None and connections_from(A) == 0 and figures(pid)[:2] == start[:2]:
                closed_at = time.time() - began
            if (failed_at is None) != (closed_at is None):
                first = failed_at if failed_at is not None else closed_at
                until = min(until, began + first + 30)

        def seen(t):
            return "after %.1f s" % t if t is not None else "not within %.0f s" % (until - began)
        print("4 never-read downloads: jobs failed %s, connections and threads gone %s"
              % (seen(failed_at), seen(closed_at)))
        check(failed_at is not None and closed_at is not None, "jobs or connections stayed")
        check(closed_at - failed_at <= 10, "connections stayed %.0f s after the jobs failed"
              % (closed_at - failed_at))
        for i in range(4):
            check_job(A, "stall%d" % i, "cs_failed", "Error while streaming file. Streaming aborted.")
        for d in stalled:
            d.close()
        check_given_back(pid, start, "4 stalled %s, " % (busy,), seconds=10)
        code, _ = p.terminate(10)
        check(code == 0, "exit %s" % code)
    finally:
        p.kill()


# CommandIDs as sent (bytes of the XML text) that XML 1.0 forbids, raw or as
# references, or that are no well-formed reference.
FORBIDDEN_IDS = [
    ("reference to U+0001", b"evil&#1;"),
    ("raw 0x02", b"raw\x02"),
    ("reference to U+FFFE", b"y&#xFFFE;"),
    ("reference to a surrogate", b"s&#xD800;"),
    ("reference to U+0000", b"nul&#0;x"),
    ("reference beyond Unicode", b"big&#x110000;"),
    ("long reference to U+0001", b"lz&#x000001;"),
    ("reference without digits", b"bad&#;"),
    ("hex reference without digits", b"bad&#x;"),
    ("reference with a letter", b"bad&#12a;"),
    ("raw U+FFFF", b"ff\xef\xbf\xbf"),
    ("raw U+FFFE", b"fe\xef\xbf\xbe"),
    ("0x01 in a comment", b"<!-- \x01 -->cm"),
]
# CommandIDs as sent and as the service must store them.
ALLOWED_IDS = [
    ("emoji reference", b"smile&#x1F600;", "smile\U0001F600"),
    ("decimal emoji reference", b"dec&#128512;", "dec\U0001F600"),
    ("long reference", b"lz&#x000041;", "lzA"),
    ("long reference to <", b"lt&#x00003C;x", "lt<x"),
    ("long reference to &", b"amp&#0000038;", "amp&"),
    ("last character", b"last&#x10FFFF;", "last\U0010FFFF"),
    ("reference in CDATA", b"<![CDATA[cd&#x1F600;]]>", "cd&#x1F600;"),
    ("tab and emoji", b"tab\t\xf0\x9f\x98\x80", "tab\t\U0001F600"),
    # A byte that begins no valid UTF-8 sequence, whole, is read as its
    # Latin-1 character: also the lead of a surrogate's or an overlong form.
    ("stray byte", b"inv\xff", "inv\u00ff"),
    ("bytes of a surrogate", b"sur\xed\xa0\x80", "sur\u00ed\u00a0\u0080"),
    ("overlong U+0001", b"ovl\xc0\x81", "ovl\u00c0\u0081"),
    ("overlong U+0000", b"nul\xc0\x80", "nul\u00c0\u0080"),
]


def missing_fetch_envelope(command_id, soap12=False):
    body = MISSING_FETCH.encode() % status("{}", "ct_fetchlog").encode()
    envelope = ENVELOPE.encode() % body.replace(b"{}", command_id)
    if soap12:
        envelope = envelope.replace(b"http://schemas.xmlsoap.org/soap/envelope/", SOAP12.encode())
    return envelope


def dime_request(envelope):
    """The envelope as the one record of a DIME message."""
    kind = b"http://schemas.xmlsoap.org/soap/envelope/"
    pad = lambda b: b + b"\0" * (-len(b) % 4)
    record = struct.pack(">BBHHHI", 0x08 | 0x04 | 0x02, 0x20, 0, 0, len(kind), len(envelope))
    return http_post(record + pad(kind) + pad(envelope), "application/dime")


def mime_request(envelope):
    return http_post(b"--part\r\nContent-Type: text/xml; charset=UTF-8\r\n\r\n%s\r\n--part--\r\n" % envelope,
                     'multipart/related; boundary="part"; type="text/xml"')


def check_refused(name, reply, soap12=False):
    want = (400, b"SOAP-ENV:Sender") if soap12 else (500, b"<faultcode>SOAP-ENV:Client</faultcode>")
    check(status_of(reply) == want[0] and want[1] in reply and
          b"The request is not a SOAP message that can be read: " in reply, "%s: %r" % (name, reply[-500:]))


def zeep_status_ids(source):
    """The CommandIDs of `source`'s LogStatus as zeep reads them."""
    import requests.adapters
    import zeep
    import zeep.transports

    class FromSource(requests.adapters.HTTPAdapter):
        def init_poolmanager(self, *args, **kwargs):
            kwargs["source_address"] = (source, 0)
            super().init_poolmanager(*args, **kwargs)
    session = requests.Session()
    session.mount("http://", FromSource())
    client = zeep.Client("http://127.0.0.1:8070/?WSDL", transport=zeep.transports.Transport(session=session))
    service = client.create_service("{http://www.zel.com/zelmaintenance.xsd/Service.wsdl}Service",
                                    "http://127.0.0.1:8070/")
    return sorted(j.CommandID for j in service.LogStatus() or [])


def case_bad_characters():
    # A request with a character XML forbids is refused before it is parsed
    # and registers nothing; references too long for the runtime are read
    # whole. Every answer to the address stays readable.
    p = Program()
    try:
        p.wait_port()
        cases = [(n, http_post(missing_fetch_envelope(i)), False) for n, i in FORBIDDEN_IDS]
        cases += [("SOAP 1.2 " + FORBIDDEN_IDS[0][0],
                   http_post(missing_fetch_envelope(FORBIDDEN_IDS[0][1], True), "application/soap+xml"), True),
                  ("DIME " + FORBIDDEN_IDS[1][0], dime_request(missing_fetch_envelope(FORBIDDEN_IDS[1][1])), False),
                  ("MIME " + FORBIDDEN_IDS[2][0], mime_request(missing_fetch_envelope(FORBIDDEN_IDS[2][1])), False),
                  ("build with " + FORBIDDEN_IDS[0][0],
                   http_post((ENVELOPE % create_body("{}")).encode().replace(b"{}", FORBIDDEN_IDS[0][1])), False)]
        for name, request, soap12 in cases:
            reply, _ = exchange(request, source=A)
            check_refused(name, reply, soap12)
            print("%s: %s" % (name, re.findall(rb"string>([^<]*)<|Text[^>]*>([^<]*)<", reply)))

        want = []
        for name, sent, stored in ALLOWED_IDS:
            reply, _ = exchange(http_post(missing_fetch_envelope(sent)), source=A)
            check(status_of(reply) == 500 and b"could not find requested logfile." in reply,
                  "%s: %r" % (name, reply[-300:]))
            want.append(stored)
        for name, request in [("DIME", dime_request(missing_fetch_envelope(b"dime&#x1F600;"))),
                              ("MIME", mime_request(missing_fetch_envelope(b"mime&#x1F600;"))),
                              ("Latin-1", http_post(missing_fetch_envelope(b"lat\xe9\xc0"),
                                                    "text/xml; charset=ISO-8859-1"))]:
            reply, _ = exchange(request, source=A)
            check(status_of(reply) == 500 and b"could not find requested logfile." in reply,
                  "%s: %r" % (name, reply[-300:]))
        want += ["dime\U0001F600", "mime\U0001F600", "lat\u00e9\u00c0"]

        check(sorted(jobs_of(A)) == sorted(want), "jobs stored: %s" % sorted(jobs_of(A)))
        check(zeep_status_ids(A) == sorted(want), "zeep reads %s" % zeep_status_ids(A))
        check(not [n for n in os.listdir(COLLECTIONS) if n.endswith(".zip")] and not temp_archives(),
              "a refused request built a collection")
        code, _ = p.terminate(10)
        check(code == 0, "exit %s" % code)
    finally:
        p.kill()


EVIL = b"&#1;"  # U+0001: XML forbids it


def fetch_envelope(command_id, client_path=b"/x", soap12=False, declaration=b"UTF-8"):
    body = (b"<zel:LogFetchCollectionRequest><ClientPath>%s</ClientPath><LogFileName>nosuch.zip"
            b"</LogFileName>%s</zel:LogFetchCollectionRequest>"
            % (client_path, status("{}", "ct_fetchlog").encode().replace(b"{}", command_id)))
    envelope = (ENVELOPE.encode() % body).replace(b'encoding="UTF-8"', b'encoding="%s"' % declaration)
    if soap12:
        envelope = envelope.replace(b"http://schemas.xmlsoap.org/soap/envelope/", SOAP12.encode())
    return envelope


def without_declaration(envelope):
    return envelope.split(b"?>", 1)[1] if envelope.startswith(b"<?xml") else envelope


def framings_of(envelope, comment_ahead):
    """The envelope in framings the SOAP runtime reads; `comment_ahead` is
    the envelope with a comment holding the boundary line before its body."""
    part = lambda xml, cid=b"": (b"--B\r\nContent-Type: text/xml\r\n%s\r\n%s\r\n" % (cid, xml))
    # A comment that reads as a whole harmless MIME message (ahead of the
    # envelope, whose declaration could not follow it).
    decoy = b"<!--\r\n" + part(b"<a/>") + b"--B--\r\n-->"
    envelope_after = without_declaration(envelope)
    return [
        ("plain", http_post(envelope)),
        ("SOAP 1.2", http_post(envelope.replace(b"http://schemas.xmlsoap.org/soap/envelope/",
                                                SOAP12.encode()), "application/soap+xml")),
        ("DIME", dime_request(envelope)),
        ("MIME", mime_request(envelope)),
        ("chunked", http_post(envelope).replace(b"Content-Length: %d" % len(envelope),
                                                b"Transfer-Encoding: chunked")[:-len(envelope)]
         + b"".join(b"%x\r\n%s\r\n" % (len(envelope[i:i + 50]), envelope[i:i + 50])
                    for i in range(0, len(envelope), 50)) + b"0\r\n\r\n"),
        ("multipart/mixed with the boundary in a comment",
         http_post(decoy + envelope_after, "multipart/mixed; boundary=B")),
        ("multipart/ in a parameter",
         http_post(decoy + envelope_after, 'text/xml; charset=utf-8; x="multipart/"; boundary=B')),
        ("MIME start naming the second part",
         http_post(part(b"<a/>", b"Content-ID: <a>\r\n") + part(envelope, b"Content-ID: <soap>\r\n") + b"--B--\r\n",
                   'multipart/related; boundary=B; type="text/xml"; start="<soap>"')),
        ("MIME with a boundary line in the XML",
         http_post(part(comment_ahead) + b"--B--\r\n", 'multipart/related; boundary=B; type="text/xml"')),
    ]


def fault_text(reply):
    """The fault's text of an answer that must be well-formed XML."""
    body = reply.partition(b"\r\n\r\n")[2]
    if b"transfer-encoding: chunked" in reply.partition(b"\r\n\r\n")[0].lower():
        from e2e_job_cases import dechunk
        body = dechunk(body)
    root = ET.fromstring(body)
    return " ".join(e.text or "" for e in root.iter() if e.tag in ("faultstring", SOAP12_TEXT))


SOAP12_TEXT = "{%s}Text" % SOAP12


def case_request_read_once():
    # What the runtime reads decides: a forbidden character is refused in
    # every framing the runtime accepts, Latin-1 text is stored as sent, and
    # every fault is well-formed XML in the request's own SOAP version.
    p = Program()
    problems = []
    try:
        p.wait_port()
        # Forbidden characters: refused, naming the character, in every framing.
        for n, (name, request) in enumerate(framings_of(
                fetch_envelope(b"evil%d%s" % (0, EVIL)),
                fetch_envelope(b"evil%d%s" % (0, EVIL)).replace(
                    b"<SOAP-ENV:Body>", b"<!--\r\n--B\r\n--><SOAP-ENV:Body>"))):
            envelope_id = b"evil%d" % n
            request = request.replace(b"evil0", envelope_id)
            reply, _ = exchange(request, source=A)
            soap12 = name == "SOAP 1.2"
            want = (400, b"SOAP-ENV:Sender") if soap12 else (500, b"<faultcode>SOAP-ENV:Client</faultcode>")
            # A boundary line ends the part, inside a comment too: what
            # follows is no part. A comment that holds a boundary line ("--B")
            # is itself not well-formed: refused for that, ahead of the
            # character.
            said = (b"its MIME body has a part whose head does not end"
                    if name == "MIME with a boundary line in the XML"
                    else b"not well-formed" if b"<!--\r\n--B" in request else b"U+0001")
            if not (status_of(reply) == want[0] and want[1] in reply and said in reply):
                problems.append("%s: %r" % (name, reply[-400:]))
        stored = sorted(j for j in jobs_of(A) or {} if j.startswith("evil"))
        if stored:
            problems.append("jobs stored for refused requests: %r" % stored)

        # Latin-1, by header and by declaration: stored as sent.
        latin = [("header Latin-1, declaration UTF-8",
                  http_post(fetch_envelope(b"caf\xe9-1"), "text/xml; charset=ISO-8859-1")),
                 ("header and declaration Latin-1",
                  http_post(fetch_envelope(b"caf\xe9-2", declaration=b"ISO-8859-1"),
                            "text/xml; charset=ISO-8859-1")),
                 ("header and declaration Latin-1, SOAP 1.2",
                  http_post(fetch_envelope(b"caf\xe9-3", soap12=True, declaration=b"ISO-8859-1"),
                            "application/soap+xml; charset=ISO-8859-1")),
                 ("declaration Latin-1 alone",
                  http_post(fetch_envelope(b"caf\xe9-4", declaration=b"ISO-8859-1"), "text/xml")),
                 ("declaration Latin-1, a reference beyond Latin-1",
                  http_post(fetch_envelope(b"caf\xe9-5&#x1F600;", declaration=b"ISO-8859-1"), "text/xml")),
                 # Read as it is, it does not grow past the size limit (64 KiB).
                 ("declaration Latin-1, 60,000 characters beyond ASCII",
                  http_post(fetch_envelope(b"caf\xe9-6", client_path=b"\xe9" * 60000, declaration=b"ISO-8859-1"),
                            "text/xml; charset=ISO-8859-1"))]
        for name, request in latin:
            reply, _ = exchange(request, source=A)
            if b"zelmaintenance::ServiceService::LogFetch()" not in reply:
                problems.append("%s: %r" % (name, reply[-400:]))
        stored = sorted(j for j in jobs_of(A) or {} if j.startswith("caf"))
        if stored != ["caf\u00e9-%d" % i for i in range(1, 5)] + ["caf\u00e9-5\U0001F600", "caf\u00e9-6"]:
            problems.append("Latin-1 jobs stored as %r" % stored)

        # Faults quoting a long name with multi-byte characters stay well-formed.
        long_name = "\u00e9" * 700
        for name, body in [("element in LogFetchCollection",
                            "<zel:LogFetchCollectionRequest><%s/></zel:LogFetchCollectionRequest>" % long_name),
                           ("unknown operation", "<zel:%s/>" % long_name)]:
            reply, _ = exchange(http_post((ENVELOPE % body).encode()), source=A)
            try:
                fault_text(reply)
            except ET.ParseError as e:
                problems.append("%s: fault not well-formed (%s): %r" % (name, e, reply[-200:]))

        # The fault's SOAP version is the request's, not a text it quotes.
        cut = fetch_envelope(b"v", client_path=SOAP12.encode())
        for name, request in [
                ("cut-short SOAP 1.1 naming the 1.2 URI", http_post(cut[:len(cut) - 40])),
                ("not XML, 1.2 URI in SOAPAction",
                 http_post(b"<not-xml").replace(b"\r\n\r\n", b'\r\nSOAPAction: "%s"\r\n\r\n' % SOAP12.encode())),
                ("not XML after a comment naming the 1.2 URI", http_post(b"<!-- %s --><not-xml" % SOAP12.encode()))]:
            reply, _ = exchange(request, source=A)
            if not (status_of(reply) == 500 and b"<faultcode>SOAP-ENV:Client</faultcode>" in reply):
                problems.append("%s: %r" % (name, reply[-400:]))
        check(not problems, "\n  ".join([""] + problems))
        code, _ = p.terminate(10)
        check(code == 0, "exit %s" % code)
    finally:
        p.kill()
