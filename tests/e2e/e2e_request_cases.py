"""End-to-end cases of requests that the service alone reads: their HTTP
head, their charset and their envelope's namespace. The SOAP runtime parses
only what the service hands it, so a head it would read otherwise is refused,
text arrives as sent in every encoding the service reads, and answers
declare the service's own namespaces only. The client binds 127.0.0.5."""
import base64
import re
import struct
import xml.etree.ElementTree as ET

from e2e_support import *  # noqa: F401,F403
from e2e_front_cases import exchange, http_post, status_of
from e2e_hostile_cases import A, fault_text, fetch_envelope, without_declaration
from e2e_job_cases import dechunk

B = "127.0.0.6"
SOAP11 = "http://schemas.xmlsoap.org/soap/envelope/"
# What answers may declare: the service's own namespaces.
OWN_NAMESPACES = {SOAP11, SOAP12, "http://www.w3.org/2001/XMLSchema-instance",
                  "http://www.w3.org/2001/XMLSchema", "http://www.zel.com/zelmaintenance.xsd"}


def answer_xml(reply):
    """The XML of an answer, which must be well-formed."""
    head, _, body = reply.partition(b"\r\n\r\n")
    if b"transfer-encoding: chunked" in head.lower():
        body = dechunk(body)
    ET.fromstring(body)
    return body


def well_formed(name, reply, problems, read=answer_xml):
    """`read` of an answer, or None (noted in `problems`) when the answer is
    not well-formed XML."""
    try:
        return read(reply)
    except ET.ParseError as e:
        problems.append("%s: not well-formed (%s): %r" % (name, e, reply[-300:]))
        return None


def served(name, request, problems):
    """Sends a LogFetchCollection that must reach its operation (which finds
    no such collection)."""
    reply, _ = exchange(request, source=A)
    if b"zelmaintenance::ServiceService::LogFetch()" not in reply:
        problems.append("%s: %r" % (name, reply[-300:]))


def end_case(p, problems):
    """Fails with the problems found, else stops the program, which must
    end well."""
    check(not problems, "\n  ".join([""] + problems))
    code, _ = p.terminate(10)
    check(code == 0, "exit %s" % code)


def declared_namespaces(body):
    return {m.decode() for m in re.findall(rb'xmlns(?::[\w.-]+)?="([^"]*)"', body)}


def stored(prefix, source=A):
    return sorted(j for j in jobs_of(source) or {} if j.startswith(prefix))


def heads_of(envelope):
    """The envelope under heads that RFC 9112 does not allow, each of which
    the runtime's own head parser would read as another request."""
    post = http_post(envelope)
    extra = lambda line: post.replace(b"Host: x\r\n", b"Host: x\r\n" + line, 1)
    mime = (b"--B\r\nContent-Type: text/xml\r\n\r\n" + envelope + b"\r\n--B--\r\n")
    cdata = b"<![CDATA[" + mime + b"]]>"
    split = envelope.index(b"&") + 1
    chunks = b"%x\r\n%s\r\n%x\r\n%s\r\n0\r\n\r\n" % (split, envelope[:split], len(envelope) - split,
                                                    envelope[split:])
    return [
        ("a tab before POST", b"\t" + post),
        ("0x01 before POST", b"\x01" + post),
        ("0x0B before POST", b"\x0b" + post),
        ("a line \\r:", extra(b"\r:\r\n")),
        ("a line that starts with NUL", extra(b"\0X: y\r\n")),
        ("Content-Type\\rX over a CDATA body",
         http_post(cdata, "text/xml").replace(b"Host: x\r\n",
                                              b"Host: x\r\nContent-Type\rX: multipart/related; boundary=B\r\n", 1)),
        ("POST 100", post.replace(b"POST / ", b"POST 100 ", 1)),
        ("Transfer_Encoding beside Content-Length",
         http_post(chunks).replace(b"Host: x\r\n", b"Host: x\r\nTransfer_Encoding: chunked\r\n", 1)),
        # And heads RFC 9112 refuses for other reasons.
        ("HTTP/1.1 without Host", post.replace(b"Host: x\r\n", b"", 1)),
        ("a Host that is no host", post.replace(b"Host: x\r\n", b"Host: u@x/y\r\n", 1)),
        ("chunks in HTTP/1.0", http_post(chunks, version="HTTP/1.0").replace(
            b"Content-Length: %d" % len(chunks), b"Transfer-Encoding: chunked", 1)),
        ("the identity coding", extra(b"Transfer-Encoding: identity\r\n")),
        ("an empty Transfer-Encoding beside Content-Length", extra(b"Transfer-Encoding:\r\n")),
        ("a chunk extension ;=", chunked_post(envelope, b";=")),
        ("a bare CR in a chunk extension", chunked_post(envelope, b";a\rb")),
        ("a NUL in a chunk extension", chunked_post(envelope, b";a\0")),
        ("a blank after a chunk size", chunked_post(envelope, b" ")),
        ("a trailer line without a colon", chunked_post(envelope, trailer=b"broken\r\n")),
        ("a trailer line holding a NUL", chunked_post(envelope, trailer=b"T: a\0b\r\n")),
        ("a Host [:::]", post.replace(b"Host: x\r\n", b"Host: [:::]\r\n", 1)),
        ("a Host [1:2:3:4:5:6:7:8:9:0]", post.replace(b"Host: x\r\n", b"Host: [1:2:3:4:5:6:7:8:9:0]:8070\r\n", 1)),
        ("an absolute target of host [:::]", post.replace(b"POST / ", b"POST http://[:::]/ ", 1)),
    ]


def case_request_heads():
    # Heads the runtime would read otherwise get 400 and store nothing;
    # heads RFC 9112 allows are served.
    p = Program()
    problems = []
    try:
        p.wait_port()
        for evil in (b"f&#0;y", b"g&#x1F600;", b"h&#1;"):
            for name, request in heads_of(fetch_envelope(evil)):
                reply, _ = exchange(request, source=A)
                if status_of(reply) != 400:
                    problems.append("%s with %r: %r" % (name, evil, reply[:300]))
        # The envelope's namespace holding a reference XML forbids.
        namespace = fetch_envelope(b"ns").replace(SOAP11.encode(), b"http://www.w3.org/&#1;/soap-envelope")
        for name, request in heads_of(namespace):
            reply, _ = exchange(request, source=A)
            if status_of(reply) != 400:
                problems.append("%s with &#1; in the namespace: %r" % (name, reply[:300]))
        if stored("", A):
            problems.append("jobs stored for refused heads: %r" % stored("", A))

        post = lambda job: http_post(fetch_envelope(job))
        allowed = [
            ("lower-case names", post(b"ok-lower").replace(b"Host: x", b"host: x").replace(b"Content-", b"content-")),
            ("no blank after the colon", post(b"ok-noblank").replace(b"Content-Type: ", b"Content-Type:")),
            ("a tab after the colon", post(b"ok-tab").replace(b"Content-Length: ", b"Content-Length:\t")),
            ("a query in the target", post(b"ok-query").replace(b"POST / ", b"POST /?a=b&c=%41 ")),
            ("an empty line before the request line", b"\r\n" + post(b"ok-empty")),
            ("LF alone", post(b"ok-lf").replace(b"\r\n", b"\n", 3)),
            ("an absolute target with an IP literal",
             post(b"ok-uri").replace(b"POST / ", b"POST http://[::1]:8070/ ").replace(b"Host: x", b"Host: [::1]:8070")),
            ("an absolute target without a path", post(b"ok-nopath").replace(b"POST / ", b"POST http://x?y ")),
            ("chunk extensions, a trailer and an empty coding", chunked_post(
                fetch_envelope(b"ok-chunked"), b' ; a = "b;\\"c" ;d', b"T: 1\r\nU:\r\n").replace(
                    b"Transfer-Encoding: chunked", b"Transfer-Encoding: , chunked")),
        ]
        for name, request in allowed:
            served(name, request, problems)
        want = ["ok-chunked", "ok-empty", "ok-lf", "ok-lower", "ok-noblank", "ok-nopath", "ok-query", "ok-tab",
                "ok-uri"]
        if stored("ok-") != want:
            problems.append("jobs of allowed heads: %r" % stored("ok-"))

        # A GET in absolute form is served as its origin form, the target's
        # authority standing for the Host (RFC 9112 3.2.2), by curl and
        # by hand.
        for query in ("?wsdl", "?info"):
            origin = get(query)
            got = get("", "--request-target", "http://127.0.0.1:8070/" + query, "-H", "Host: other")
            reply, _ = exchange(b"GET http://127.0.0.1:8070/%s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                                % query.encode())
            head, _, body = reply.partition(b"\r\n\r\n")
            if b"transfer-encoding: chunked" in head.lower():
                body = dechunk(body)
            if origin[0] != 200 or got != origin or (status_of(reply), body) != origin:
                problems.append("GET %s in absolute form: %r, by hand %r; origin form %r"
                                % (query, got[:1] + (got[1][:300],), reply[:300], origin[:1] + (origin[1][:300],)))
        end_case(p, problems)
    finally:
        p.kill()


def chunked_post(envelope, extension=b"", trailer=b""):
    """The envelope in two chunks, `extension` after the first size, then
    the trailer's lines."""
    first, rest = envelope[:len(envelope) // 2], envelope[len(envelope) // 2:]
    body = b"%x%s\r\n%s\r\n%x\r\n%s\r\n0\r\n%s\r\n" % (len(first), extension, first, len(rest), rest, trailer)
    return http_post(body).replace(b"Content-Length: %d" % len(body), b"Transfer-Encoding: chunked", 1)


def utf16(envelope):
    return without_declaration(envelope).decode("utf-8").encode("utf-16")


def case_request_charsets():
    # The encoding is decided once (mark, charset, declaration, else UTF-8):
    # text is stored as sent; what cannot be read gets a fault that names it.
    p = Program()
    problems = []
    try:
        p.wait_port()
        latin = lambda job: http_post(without_declaration(fetch_envelope(job)), "text/xml; charset=ISO-8859-1")
        in_latin = (without_declaration(fetch_envelope(b"xbom\xc0\x80z", b"/p\xe9"))
                    .replace(b"<ClientPath>", b"\xef\xbb\xbf<ClientPath>"))
        stored_as = [
            ("ISO-8859-1, a sequence cut by an ASCII byte", latin(b"t\xe9\xb0C"), "t\u00e9\u00b0C"),
            ("ISO-8859-1, a letter and a no-break space", latin(b"voil\xe0\xa0!"), "voil\u00e0\u00a0!"),
            ("ISO-8859-1, a letter", latin(b"caf\xe9"), "caf\u00e9"),
            ("no charset, no declaration", http_post(without_declaration(fetch_envelope(b"n\xe9\xb0C")), "text/xml"),
             "n\u00e9\u00b0C"),
            ("UTF-16 with its mark", http_post(utf16(fetch_envelope("u16\u00e9\U0001F600".encode())),
                                               "text/xml; charset=UTF-16"), "u16\u00e9\U0001F600"),
            ("US-ASCII", http_post(fetch_envelope(b"ascii"), "text/xml; charset=us-ascii"), "ascii"),
            ("windows-1252", http_post(fetch_envelope(b"w\x80"), "text/xml; charset=windows-1252"), "w\u20ac"),
            ("a UTF-8 mark in the text of a Latin-1 message", latin(b"bm\xef\xbb\xbf\xc0\x80z"),
             "bm\u00ef\u00bb\u00bf\u00c0\u0080z"),
            ("UTF-16 without a mark, big-endian", http_post(utf16(fetch_envelope(b"u16be"))[2:].decode(
                "utf-16-le").encode("utf-16-be"), "text/xml; charset=UTF-16"), "u16be"),
            ("UCS-2 without a mark, big-endian", http_post(without_declaration(fetch_envelope(
                "ucs2\u00e9".encode())).decode().encode("utf-16-be"), "text/xml; charset=UCS-2"), "ucs2\u00e9"),
            ("UTF-16 told by its first characters", http_post(
                fetch_envelope(b"u16le", declaration=b"UTF-16").decode().encode("utf-16-le"), "text/xml"), "u16le"),
            ("declared Latin-1, a reference beyond U+FFFFF",
             http_post(fetch_envelope(b"big&#x10FFFD;", declaration=b"ISO-8859-1"), "text/xml"),
             "big\U0010FFFD"),
        ]
        for name, request, _ in stored_as:
            served(name, request, problems)
        jobs = jobs_of(A) or {}
        for name, _, job in stored_as:
            if job not in jobs:
                problems.append("%s: not stored as %r: %r" % (name, job, sorted(jobs)))

        refused = [
            ("a charset the service does not read",
             http_post(fetch_envelope(b"x1"), "text/xml; charset=x-nonsense"), '"x-nonsense"'),
            ("a byte windows-1252 leaves undefined",
             http_post(fetch_envelope(b"x2\x81"), "text/xml; charset=windows-1252"), "byte 0x81 at byte "),
            ("an odd byte count in UTF-16",
             http_post(utf16(fetch_envelope(b"x3")) + b"<", "text/xml; charset=UTF-16"), "ends inside a character"),
            ("a byte beyond US-ASCII",
             http_post(fetch_envelope(b"x4\xe9"), "text/xml; charset=US-ASCII"), "byte 0xE9 at byte "),
            # Latin-1 text where an element belongs: no UTF-8 mark to the runtime.
            ("a UTF-8 mark before an element of a Latin-1 message",
             http_post(in_latin, "text/xml; charset=ISO-8859-1"), ""),
            # The runtime takes seven characters after any "&" as a name.
            ("an \"&\" before a CDATA section", http_post(fetch_envelope(b"x6&<![CDATA[a&#0;b]]>")),
             'an "&" at byte '),
            ("an entity XML does not define", http_post(fetch_envelope(b"x7&nbsp;")), 'an "&" at byte '),
            ("an encoding inside another name of the declaration",
             http_post(fetch_envelope(b"x8caf\xc3\xa9").replace(b'encoding="UTF-8"',
                                                                 b'xencoding="ISO-8859-1"'), "text/xml"),
             "its XML declaration cannot be read"),
            # Charsets the C library reads in the machine's byte order, and
            # whose order no standard gives.
            ("UNICODE without a mark", http_post(without_declaration(fetch_envelope(b"xa")).decode().encode(
                "utf-16-le"), "text/xml; charset=UNICODE"), '"UNICODE" names no byte order'),
            ("WCHAR_T without a mark", http_post(without_declaration(fetch_envelope(b"xb")).decode().encode(
                "utf-32-le"), "text/xml; charset=WCHAR_T"), '"WCHAR_T" names no byte order'),
            ("an XML declaration inside the text",
             http_post(fetch_envelope(b"x5<?xml version='1.0' encoding='latin1'?>\xc0\x80")),
             "an XML declaration at byte "),
        ]
        for name, request, fragment in refused:
            reply, _ = exchange(request, source=A)
            text = well_formed(name, reply, problems, fault_text)
            if text is None:
                continue
            if status_of(reply) != 500 or b"<faultcode>SOAP-ENV:Client</faultcode>" not in reply or \
                    fragment not in text:
                problems.append("%s: %r" % (name, reply[-400:]))
        if stored("x"):
            problems.append("jobs stored for refused messages: %r" % stored("x"))
        end_case(p, problems)
    finally:
        p.kill()


def case_request_namespaces():
    # An envelope in another namespace gets a VersionMismatch fault with an
    # Upgrade header; no answer declares a namespace URI taken from a request.
    p = Program()
    problems = []
    try:
        p.wait_port()
        # Namespaces of the request that the runtime's patterns take: the
        # schema instance (LogStatus answers nil while the service holds no
        # job at all, so first) and the envelope of a fault.
        status = ENVELOPE.encode() % b"<zel:LogStatusRequest/>"
        for name, request, uses in [
                ("a made-up schema instance",
                 http_post(status.replace(b"<SOAP-ENV:Envelope ",
                                          b'<SOAP-ENV:Envelope xmlns:xsi="http://www.w3.org/2099/XMLSchema-instance" ')),
                 b"XMLSchema-instance"),
                # The runtime then fails to read the envelope: a fault.
                ("a made-up envelope beside the real one",
                 http_post(status.replace(b"<SOAP-ENV:Envelope ",
                                          b'<SOAP-ENV:Envelope xmlns:d="http://www.w3.org/2099/soap-envelope" ')),
                 b"soap/envelope")]:
            reply, _ = exchange(request, source=B)
            body = well_formed(name, reply, problems)
            if body is None:
                continue
            if not declared_namespaces(body) <= OWN_NAMESPACES or uses not in body:
                problems.append("%s: the answer declares %r" % (name, declared_namespaces(body) - OWN_NAMESPACES))

        other = lambda uri, job: fetch_envelope(job).replace(SOAP11.encode(), uri)
        mismatches = [
            ("a made-up year", http_post(other(b"http://www.w3.org/2099/soap-envelope", b"m1")), 1),
            ("a made-up year as SOAP 1.2", http_post(other(b"http://www.w3.org/2099/soap-envelope", b"m2"),
                                                     "application/soap+xml"), 2),
            ("a Latin-1 byte in the URI", http_post(other(b"http://www.w3.org/\xe9/soap-envelope", b"m3")), 1),
            ("no namespace", http_post(other(b"", b"m4").replace(b' xmlns:SOAP-ENV=""', b"")
                                       .replace(b"SOAP-ENV:", b"")), 1),
        ]
        for name, request, version in mismatches:
            reply, _ = exchange(request, source=A)
            body = well_formed(name, reply, problems)
            if body is None:
                continue
            code = (b"<SOAP-ENV:Value>SOAP-ENV:VersionMismatch</SOAP-ENV:Value>" if version == 2
                    else b"<faultcode>SOAP-ENV:VersionMismatch</faultcode>")
            if status_of(reply) != 500 or code not in body or b'qname="ns1:Envelope"' not in body or \
                    b'qname="ns2:Envelope"' not in body:
                problems.append("%s: %r" % (name, reply[-500:]))
            if not declared_namespaces(body) <= OWN_NAMESPACES:
                problems.append("%s declares %r" % (name, declared_namespaces(body) - OWN_NAMESPACES))
        if stored("m"):
            problems.append("jobs stored for other envelopes: %r" % stored("m"))
        # A reference XML forbids in the envelope's URI: refused, well-formed.
        reply, _ = exchange(http_post(other(b"http://www.w3.org/&#1;/soap-envelope", b"r1")), source=A)
        if "U+0001" not in (well_formed("&#1; in the URI", reply, problems, fault_text) or "U+0001"):
            problems.append("&#1; in the URI: %r" % reply[-300:])
        # Controls: the two envelopes the service reads.
        served("SOAP 1.1", http_post(fetch_envelope(b"ok11")), problems)
        served("SOAP 1.2", http_post(fetch_envelope(b"ok12", soap12=True), "application/soap+xml"), problems)
        if stored("ok") != ["ok11", "ok12"] or stored("r"):
            problems.append("jobs of the controls: %r" % stored(""))

        # A start parameter that names no part: the fault names the part.
        # The control names its part by Content-ID.
        form = lambda job, id_line: http_post(
            b'--B\r\nContent-Disposition: form-data; name="<soap>"\r\n' + id_line +
            b"Content-Type: text/xml\r\n\r\n" + fetch_envelope(job) + b"\r\n--B--\r\n",
            'multipart/form-data; boundary=B; start="<soap>"')
        reply, _ = exchange(form(b"s1", b"Content_ID: <soap>\r\n"), source=A)
        if "no part whose Content-ID is <soap>" not in fault_text(reply) or stored("s"):
            problems.append("start naming no part: %r" % reply[-400:])
        reply, _ = exchange(form(b"s2", b"Content-ID: <soap>\r\n"), source=A)
        if stored("s") != ["s2"]:
            problems.append("start naming its part: %r" % reply[-400:])
        end_case(p, problems)
    finally:
        p.kill()


def content_type_of(reply):
    head = reply.partition(b"\r\n\r\n")[0]
    found = re.search(rb"\r\nContent-Type: ([^\r\n]*)", head, re.I)
    return found and found.group(1)


def answer_version(reply):
    """(SOAP version of the answer's envelope, its media type) of an answer
    that must be well-formed."""
    root = ET.fromstring(answer_xml(reply))
    media = (content_type_of(reply) or b"").split(b";")[0].strip().lower().decode()
    return (2 if root.tag.startswith("{%s}" % SOAP12) else 1 if root.tag.startswith("{%s}" % SOAP11) else 0), media


def case_request_xml():
    # The XML is read by an XML parser: the envelope's own namespace is the
    # SOAP version, its children are a Header and a Body in that namespace,
    # and XML that is not well-formed or that SOAP forbids stores nothing.
    p = Program()
    problems = []
    try:
        p.wait_port()
        envelope = b'<SOAP-ENV:Envelope xmlns:SOAP-ENV="%s"' % SOAP11.encode()
        in11 = lambda job, extra: fetch_envelope(job).replace(envelope, envelope + b" " + extra, 1)
        in12 = lambda job, extra: fetch_envelope(job, soap12=True).replace(
            b'xmlns:SOAP-ENV="%s"' % SOAP12.encode(), b'xmlns:SOAP-ENV="%s" %s' % (SOAP12.encode(), extra), 1)
        status = ENVELOPE.encode() % b"<zel:LogStatusRequest/>"
        unknown = (ENVELOPE.encode() % b"<zel:NoSuchRequest/>").replace(
            envelope, envelope + b' xmlns:x="%s"' % SOAP12.encode(), 1)
        versions = [
            ("an unused SOAP 1.2 declaration", http_post(in11(b"v1", b'xmlns:x="%s"' % SOAP12.encode())), 1),
            ("an unused SOAP 1.2 declaration first",
             http_post(fetch_envelope(b"v2").replace(b"<SOAP-ENV:Envelope ", b'<SOAP-ENV:Envelope xmlns:x="%s" '
                                                     % SOAP12.encode(), 1)), 1),
            # (A default namespace would hold the request's own elements.)
            ("SOAP 1.2 as the default namespace",
             http_post(status.replace(envelope, envelope + b' xmlns="%s"' % SOAP12.encode(), 1)), 1),
            ("the SOAP 1.1 URI with a reference",
             http_post(fetch_envelope(b"v4").replace(b"schemas.xmlsoap.org/soap", b"schemas.xmlsoap.org&#47;soap")), 1),
            ("an unused SOAP 1.1 declaration in SOAP 1.2",
             http_post(in12(b"v5", b'xmlns:y="%s"' % SOAP11.encode()), "application/soap+xml"), 2),
        ]
        for name, request, version in versions:
            reply, _ = exchange(request, source=A)
            if well_formed(name, reply, problems) is None:
                continue
            want = (version, "application/soap+xml" if version == 2 else "text/xml")
            if answer_version(reply) != want or \
                    b"could not find requested logfile" not in reply and b"LogStatusResponse" not in reply:
                problems.append("%s: answered %r: %r" % (name, answer_version(reply), reply[-300:]))
        reply, _ = exchange(http_post(unknown), source=A)
        if status_of(reply) != 500 or b"<faultcode>SOAP-ENV:Client</faultcode>" not in reply:
            problems.append("an unknown operation beside an unused SOAP 1.2 declaration: %r" % reply[-300:])
        if stored("v") != ["v1", "v2", "v4", "v5"]:
            problems.append("jobs of the versions: %r" % stored("v"))

        # The Envelope's children, and XML that is not well-formed or that
        # SOAP forbids: each a Client fault that says where, and no job.
        def swap(job, *changes):
            envelope = fetch_envelope(job)
            for old, new in zip(changes[::2], changes[1::2]):
                envelope = envelope.replace(old, new, 1)
            return http_post(envelope)
        other_body = lambda job, uri: swap(job, b"<SOAP-ENV:Body>", b'<s:Body xmlns:s="%s">' % uri,
                                           b"</SOAP-ENV:Body>", b"</s:Body>")
        refused = [
            ("a Body in another namespace", other_body(b"b1", b"http://www.w3.org/2099/soap-envelope")),
            ("a SOAP 1.2 Body", other_body(b"b2", SOAP12.encode())),
            ("a Header in no namespace", swap(b"b3", b"<SOAP-ENV:Body>", b"<Header/><SOAP-ENV:Body>")),
            ("a Header after the Body", swap(b"b4", b"</SOAP-ENV:Body>", b"</SOAP-ENV:Body><SOAP-ENV:Header/>")),
            ("two Bodies", swap(b"b5", b"</SOAP-ENV:Body>", b"</SOAP-ENV:Body><SOAP-ENV:Body/>")),
            ("an element after the Body", swap(b"b6", b"</SOAP-ENV:Body>", b"</SOAP-ENV:Body><x/>")),
            ("text beside the Body", swap(b"b7", b"</SOAP-ENV:Body>", b"</SOAP-ENV:Body>x")),
            ("an upper-case X in a reference", swap(b"x1&#X41;")),
            ("]]> in text", swap(b"x2]]>")),
            ("a second element after the Envelope", http_post(fetch_envelope(b"x3") + b"<x/>")),
            ("a document type declaration",
             swap(b"x4", b"?>", b"?><!DOCTYPE SOAP-ENV:Envelope>")),
            ("< in an attribute value", http_post(in11(b"x5", b'a="<"'))),
            ("-- in a comment", swap(b"x6", b"<SOAP-ENV:Body>", b"<SOAP-ENV:Body><!-- a -- b -->")),
            ("<![x[y]]>", swap(b"x7<![x[y]]>")),
            ("a processing instruction in the Body",
             swap(b"x8", b"<SOAP-ENV:Body>", b"<SOAP-ENV:Body><?pi x?>")),
            ("xmlns:p=\"\"", http_post(in11(b"x9", b'xmlns:p=""'))),
            # Starts a parser would take for a mark or for UTF-16 in UTF-8.
            ("a second UTF-8 mark", http_post(b"\xef\xbb\xbf\xef\xbb\xbf" + fetch_envelope(b"x10"))),
            ("UTF-16 that its first characters do not tell",
             http_post(without_declaration(fetch_envelope(b"x11")).decode().encode("utf-16-be"), "text/xml")),
        ]
        for name, request in refused:
            reply, _ = exchange(request, source=A)
            text = well_formed(name, reply, problems, fault_text)
            if text is None:
                continue
            if status_of(reply) != 500 or b"<faultcode>SOAP-ENV:Client</faultcode>" not in reply or \
                    " at byte " not in text:
                problems.append("%s: %r" % (name, reply[-400:]))
        # An element where the schema puts a text: the runtime would store
        # its markup as part of the text.
        for name, request in [("an element in a CommandID", swap(b"t1-<zel:b/>-t")),
                              ("an element alone in a CommandID", swap(b"<b>t2</b>")),
                              ("an element in a ClientPath", swap(b"t3", b"<ClientPath>/x", b"<ClientPath>/x<y/>"))]:
            reply, _ = exchange(request, source=A)
            text = well_formed(name, reply, problems, fault_text)
            if text is not None and (status_of(reply) != 500 or "closing tag expected" not in text):
                problems.append("%s: %r" % (name, reply[-400:]))
        if stored("b") or stored("x") or stored("t") or stored("<b>"):
            problems.append("jobs stored for refused messages: %r" % (stored("b") + stored("x") + stored("t")))
        # Controls: a Header in the Envelope's namespace, comments and
        # blanks among the children.
        served("a Header", swap(b"c1", b"<SOAP-ENV:Body>", b"<SOAP-ENV:Header/> <!-- c --><SOAP-ENV:Body>"),
               problems)
        # Line ends stay as sent, in text and in CDATA sections.
        served("line ends", swap(b"c2\r\na\rb<![CDATA[\r\n&#1;]]>&#13;"), problems)
        if stored("c") != ["c1", "c2\r\na\rb\r\n&#1;\r"]:
            problems.append("jobs of the controls: %r" % stored("c"))
        end_case(p, problems)
    finally:
        p.kill()


# CommandID bytes that read as "r\u00c3\u00a9" in ISO-8859-1 and as "r\u00e9" in UTF-8.
LATIN_BYTES = b"r\xc3\xa9"
LATIN_TEXT = "r\u00c3\u00a9"


def refused_saying(name, request, fragment, problems):
    """A request that must get a Client fault whose text holds `fragment`."""
    reply, _ = exchange(request, source=A)
    text = well_formed(name, reply, problems, fault_text)
    if text is not None and (status_of(reply) != 500 or b"<faultcode>SOAP-ENV:Client</faultcode>" not in reply or
                             fragment not in text):
        problems.append("%s: %r" % (name, reply[-400:]))


def dime_post(xml, kind, tnf=1):
    """`xml` as the one record of a DIME message, of type `kind` (a media
    type for TNF 1, a URI for 2)."""
    pad = lambda b: b + b"\0" * (-len(b) % 4)
    record = struct.pack(">BBHHHI", 0x08 | 0x04 | 0x02, tnf << 4, 0, 0, len(kind), len(xml))
    return http_post(record + pad(kind) + pad(xml), "application/dime")


def latin_envelope(job):
    return without_declaration(fetch_envelope(job + LATIN_BYTES))


def case_request_media_types():
    # A Content-Type is read as RFC 9110 writes it: empty list elements are
    # skipped, a list that cannot be read or an empty charset gets a fault
    # that says so; a SOAP 1.2 answer repeats the request's action.
    p = Program()
    problems = []
    try:
        p.wait_port()
        stored_as = [
            ("a charset (control)", http_post(latin_envelope(b"mk1"), "text/xml; charset=iso-8859-1"), True),
            ("an empty element before the charset",
             http_post(latin_envelope(b"mk2"), "text/xml;; charset=iso-8859-1"), True),
            ("blanks, a quoted charset and an empty element at the end",
             http_post(latin_envelope(b"mk3"), 'Text/XML ; x="a;\\"b" ;charset="ISO-8859-1";'), True),
            ("a DIME record typed by its media type",
             dime_post(latin_envelope(b"mk4"), b"text/xml; charset=iso-8859-1"), True),
            # A URI names no charset: the bytes are UTF-8.
            ("a DIME record typed by a URI",
             dime_post(latin_envelope(b"mk5"), SOAP11.encode() + b"?charset=iso-8859-1", 2), False),
        ]
        for name, request, _ in stored_as:
            served(name, request, problems)
        want = sorted("mk%d%s" % (n, LATIN_TEXT if latin else "r\u00e9")
                      for n, (_, _, latin) in enumerate(stored_as, 1))
        if stored("mk") != want:
            problems.append("jobs stored as %r, not %r" % (stored("mk"), want))

        refused = [
            ("a parameter without a value", "text/xml; x; charset=iso-8859-1", "parameter"),
            ("an empty quoted charset", 'text/xml; charset=""', "empty charset"),
            ("an empty charset", "text/xml; charset=", "charset"),
            ("a quoted string without its end", 'text/xml; charset="iso-8859-1', "quoted string"),
            ("blanks around =", "text/xml; charset = iso-8859-1", "Content-Type"),
            ("a charset given twice", "text/xml; charset=iso-8859-1; charset=utf-8", "twice"),
            ("no media type", "xml", "media type"),
            # A ":" is no token character.
            ("an action that is no token", "text/xml; action=urn:x", "parameter"),
        ]
        for n, (name, content_type, fragment) in enumerate(refused):
            refused_saying(name, http_post(latin_envelope(b"mx%d" % n), content_type), fragment, problems)
        if stored("mx"):
            problems.append("jobs stored for refused media types: %r" % stored("mx"))

        # The action parameter comes back in SOAP 1.2 answers only, and only
        # as a quoted string the client can read.
        status12 = (ENVELOPE % "<zel:LogStatusRequest/>").replace(SOAP11, SOAP12).encode()
        status11 = (ENVELOPE % "<zel:LogStatusRequest/>").encode()
        for name, request, want in [
                ("SOAP 1.2 with an action", http_post(status12, 'application/soap+xml; charset=utf-8; action="urn:x"'),
                 b'application/soap+xml; charset=utf-8; action="urn:x"'),
                ("SOAP 1.2 with an action as a token", http_post(status12, "application/soap+xml; action=urn.x"),
                 b'application/soap+xml; charset=utf-8; action="urn.x"'),
                ("SOAP 1.2 with an action holding a quote",
                 http_post(status12, 'application/soap+xml; action="urn:\\"x"'), b"application/soap+xml; charset=utf-8"),
                ("SOAP 1.2 without an action", http_post(status12, "application/soap+xml"),
                 b"application/soap+xml; charset=utf-8"),
                ("SOAP 1.1 with an action", http_post(status11, 'text/xml; action="urn:x"'), b"text/xml; charset=utf-8"),
                ("SOAP 1.1", http_post(status11), b"text/xml; charset=utf-8")]:
            reply, _ = exchange(request, source=A)
            if status_of(reply) != 200 or content_type_of(reply) != want:
                problems.append("%s: %r" % (name, reply[:300]))
        end_case(p, problems)
    finally:
        p.kill()


def mime_post(parts, content_type='multipart/related; boundary=B; type="text/xml"', end=b"--B--\r\n"):
    return http_post(b"".join(b"--B\r\n%s\r\n%s\r\n" % (head, content) for head, content in parts) + end,
                     content_type)


def case_request_mime_parts():
    # MIME parts are read as RFC 2046 and RFC 5322 write them: header lines
    # unfolded, a part ending at its delimiter, a body that has its boundary
    # and its close delimiter, one Content-Type and Content-ID per part.
    p = Program()
    problems = []
    try:
        p.wait_port()
        latin = b"Content-Type: text/xml; charset=iso-8859-1\r\n"
        served("a part with its charset (control)", mime_post([(latin, latin_envelope(b"pk1"))]), problems)
        served("a folded Content-Type", mime_post([(b"Content-Type: text/xml;\r\n charset=iso-8859-1\r\n",
                                                    latin_envelope(b"pk2"))]), problems)
        served("a preamble, blanks after the boundary, an epilogue, 8bit",
               http_post(b"preamble\r\n--B \t\r\n" + latin + b"Content-Transfer-Encoding: 8bit\r\n\r\n" +
                         latin_envelope(b"pk3") + b"\r\n--B-- \r\nepilogue",
                         "multipart/related; boundary=B"), problems)
        served("the part start names, its Content-ID folded",
               mime_post([(b"Content-ID: <a>\r\n", b"<a/>"),
                          (latin + b"Content-ID:\r\n\t<soap>\r\n", latin_envelope(b"pk4"))],
                         'multipart/related; boundary=B; start="<soap>"'), problems)
        jobs = stored("pk")
        if jobs != ["pk%d%s" % (n, LATIN_TEXT) for n in range(1, 5)]:
            problems.append("jobs stored as %r" % jobs)

        cut = fetch_envelope(b"px0\r\n--B\r\nContent-Type: text/plain\r\n\r\nBC")
        refused = [
            # The part ends at its delimiter: the envelope is cut there.
            ("a part cut at its delimiter", http_post(b"--B\r\nContent-Type: text/xml\r\n\r\n" + cut + b"\r\n--B--",
                                                      "multipart/related; boundary=B"), ""),
            ("multipart without a boundary",
             mime_post([(b"", fetch_envelope(b"px1"))], 'multipart/related; type="text/xml"'), "boundary"),
            ("two Content-Type lines",
             mime_post([(b"Content-Type: text/xml\r\n" + latin, latin_envelope(b"px2"))]), "Content-Type"),
            ("two Content-ID lines",
             mime_post([(b"Content-ID: <a>\r\nContent-ID: <soap>\r\n", fetch_envelope(b"px3"))],
                       'multipart/related; boundary=B; start="<soap>"'), "Content-ID"),
            ("a header line without a colon",
             mime_post([(b"Content-Type text/xml\r\n", fetch_envelope(b"px4"))]), "colon"),
            ("no close delimiter", mime_post([(b"", fetch_envelope(b"px5"))], end=b""), "close delimiter"),
            ("a part in base64",
             mime_post([(b"Content-Transfer-Encoding: base64\r\n", base64.encodebytes(fetch_envelope(b"px6")))]),
             "base64"),
            ("a part's Content-Type that cannot be read",
             mime_post([(b"Content-Type: text/xml; x; charset=iso-8859-1\r\n", latin_envelope(b"px7"))]),
             "parameter"),
        ]
        for name, request, fragment in refused:
            refused_saying(name, request, fragment, problems)
        if stored("px"):
            problems.append("jobs stored for refused MIME bodies: %r" % stored("px"))
        end_case(p, problems)
    finally:
        p.kill()
