"""End-to-end cases of WS-Discovery: where the service's answers go.

Datagrams with forged sources are made by hand and sent through raw sockets
of the case's own network namespace; a packet socket there sees every
datagram the service sends, whether or not a socket would receive it.
"""
from e2e_support import *  # noqa: F401,F403
from e2e_front_cases import check_given_back, quiet

ETH_P_IP = 0x0800


def checksum(data):
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    total = (total >> 16) + (total & 0xFFFF)
    return ~(total + (total >> 16)) & 0xFFFF


def ip_datagram(source, source_port, destination, destination_port, payload):
    """An IPv4 packet holding one UDP datagram (no UDP checksum)."""
    udp = struct.pack("!HHHH", source_port, destination_port, 8 + len(payload), 0) + payload
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, socket.IPPROTO_UDP, 0,
                         socket.inet_aton(source), socket.inet_aton(destination))
    return header[:10] + struct.pack("!H", checksum(header)) + header[12:] + udp


def send_forged(source, source_port, destination, payload):
    """Sends payload to destination:3702 as if from source:source_port. The
    kernel fills in a zero source of an IP_HDRINCL socket, so 0.0.0.0 goes
    through a packet socket on lo; it then arrives as from the wire, where
    only a limited broadcast may come from 0.0.0.0."""
    packet = ip_datagram(source, source_port, destination, 3702, payload)
    if source == "0.0.0.0":
        with socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_IP)) as s:
            s.sendto(packet, ("lo", ETH_P_IP, 0, 0, b"\0" * 6))
    else:
        with socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW) as s:
            s.sendto(packet, (destination, 0))


class Capture:
    """Every IPv4 UDP datagram sent or received in the namespace."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_IP))

    def answers(self, seconds):
        """{RelatesTo: {(destination, port)}} of the answers seen within seconds."""
        seen = {}
        deadline = time.time() + seconds
        while time.time() < deadline:
            r, _, _ = select.select([self.sock], [], [], max(0, deadline - time.time()))
            if not r:
                continue
            packet = self.sock.recv(65536)
            if packet[9] != socket.IPPROTO_UDP:
                continue
            body = packet[(packet[0] & 0x0F) * 4:]
            related = re.search(rb"RelatesTo>([^<]+)<", body[8:])
            if related:
                destination = (socket.inet_ntoa(packet[16:20]), struct.unpack("!H", body[2:4])[0])
                seen.setdefault(related.group(1).decode(), set()).add(destination)
        return seen


def announced_endpoint(p, listener):
    """The endpoint reference of the running service that p started, from
    its Hello, which comes after the trial start's."""
    p.wait_port()
    listener.collect(30, until=lambda ms: len([m for m in ms if m.kind == "Hello"]) == 2)
    check(len(listener.of_kind("Hello")) == 2, "Hellos: %d" % len(listener.of_kind("Hello")))
    return listener.of_kind("Hello")[1].endpoint()


def case_discovery_sources():
    # Probes and Resolves are answered only to a unicast host with a port;
    # one from a group, a broadcast or the unspecified address, or from port
    # 0, is dropped with a debug record.
    # A default route, as on a real host: a broadcast answer could leave.
    subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
    listener = Listener()
    p = Program()
    try:
        endpoint = announced_endpoint(p, listener)
        start = quiet(p.proc.pid)
        capture = Capture()
        # (what, source, source port, message kind, answered)
        cases = [
            ("a host", "127.0.0.7", 40001, "Probe", True),
            ("the discovery group", GROUP, 40002, "Probe", False),
            ("the group, Resolve", GROUP, 40003, "Resolve", False),
            ("another group", "224.0.0.1", 40004, "Probe", False),
            ("the limited broadcast", "255.255.255.255", 40005, "Probe", False),
            ("lo's broadcast", "127.255.255.255", 40006, "Probe", False),
            ("the unspecified address", "0.0.0.0", 40007, "Probe", False),
            ("port 0", "127.0.0.7", 0, "Probe", False),
            ("a host, Resolve", "127.0.0.8", 40009, "Resolve", True),
        ]
        ids = []
        for what, source, port, kind, _ in cases:
            body = ("<d:Probe><d:Types>service_name__MAINTENANCE</d:Types></d:Probe>" if kind == "Probe" else
                    "<d:Resolve><a:EndpointReference><a:Address>%s</a:Address></a:EndpointReference>"
                    "</d:Resolve>" % endpoint)
            message = envelope12(kind, body)
            ids.append(re.search(rb"MessageID>urn:uuid:([^<]+)<", message).group(1).decode())
            # A limited broadcast is the only way a datagram from 0.0.0.0 gets in.
            send_forged(source, port, "255.255.255.255" if source == "0.0.0.0" else GROUP, message)
        seen = capture.answers(2.0)
        wrong = []
        for (what, source, port, kind, answered), mid in zip(cases, ids):
            targets = seen.get("urn:uuid:" + mid, set())
            print("%-26s %-16s %5d: answered to %s" % (what, source, port, sorted(targets) or "nobody"))
            if targets != ({(source, port)} if answered else set()):
                wrong.append("%s (%s:%d): answered to %s" % (what, source, port, sorted(targets)))
        check(not wrong, "; ".join(wrong))
        texts = log_texts()
        dropped = [t for t in texts if t.startswith("Debug: BeaconThread - ")]
        for what, source, port, kind, answered in cases:
            records = [t for t in dropped if "%s:%d" % (source, port) in t]
            check(bool(records) != answered, "%s: debug records %r" % (what, records))
        failed = [t for t in texts if "Match failed with error" in t]
        check(not failed, "answers tried and refused: %r" % failed)
        check_given_back(p.proc.pid, start)
        code, _ = p.terminate(8)
        check(code == 0, "exit %s" % code)
    finally:
        p.kill()


def discovery_datagram(kind="Probe", message_id=b"urn:uuid:x", types=b"service_name__MAINTENANCE",
                       reply_to=None, endpoint=None, envelope=SOAP12.encode(),
                       declaration=b'<?xml version="1.0" encoding="UTF-8"?>', header=b"", bare=False):
    """A Probe (or, with kind "Resolve", a Resolve of endpoint) as bytes, each
    text as given: nothing is escaped or encoded. bare: the Probe element
    alone, without envelope."""
    head = (b"<a:Action>" + WSD.encode() + b"/" + kind.encode() + b"</a:Action>" + header +
            b"<a:MessageID>" + message_id + b"</a:MessageID>")
    if reply_to is not None:
        head += b"<a:ReplyTo><a:Address>" + reply_to + b"</a:Address></a:ReplyTo>"
    head += b"<a:To>urn:docs-oasis-open-org:ws-dd:ns:discovery:2009:01</a:To>"
    if kind == "Probe":
        body = b"<d:Probe><d:Types>" + types + b"</d:Types></d:Probe>"
    else:
        body = (b"<d:Resolve><a:EndpointReference><a:Address>" + endpoint +
                b"</a:Address></a:EndpointReference></d:Resolve>")
    if bare:
        return declaration + body.replace(b"<d:Probe>", b'<d:Probe xmlns:d="' + WSD.encode() + b'">')
    return (declaration + b'<s:Envelope xmlns:s="' + envelope + b'" xmlns:a="' + WSA.encode() +
            b'" xmlns:d="' + WSD.encode() + b'"><s:Header>' + head + b"</s:Header><s:Body>" + body +
            b"</s:Body></s:Envelope>")


# Every namespace an answer may declare: the service's own.
ANSWER_NAMESPACES = {u.encode() for u in (
    "http://schemas.xmlsoap.org/soap/envelope/", "http://schemas.xmlsoap.org/soap/encoding/",
    "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/2001/XMLSchema",
    "http://schemas.microsoft.com/ws/2005/02/duplex", WSA, WSD)}
LATIN1 = b'<?xml version="1.0" encoding="ISO-8859-1"?>'


def discovery_character_cases(endpoint, port_of):
    """(what, datagram, RelatesTo of the answer or None for no answer, what
    the no-answer record says). port_of(i) is the source port of case i."""
    e = endpoint.encode()
    cases = [
        ("a plain MessageID", dict(message_id=b"urn:uuid:x"), "urn:uuid:x", None),
        ("&#1; in MessageID", dict(message_id=b"urn:uuid:x&#1;y"), None, "U+0001 at byte "),
        ("raw 0x01 in MessageID", dict(message_id=b"urn:uuid:x\x01y"), None, "U+0001 at byte "),
        ("&#xFFFE; in MessageID", dict(message_id=b"urn:uuid:x&#xFFFE;y"), None, "U+FFFE at byte "),
        ("raw EF BF BE (U+FFFE)", dict(message_id=b"urn:uuid:x\xef\xbf\xbey"), None, "U+FFFE at byte "),
        ("raw 0xE9, no declaration", dict(message_id=b"urn:uuid:x\xe9y"), "urn:uuid:x\xe9y", None),
        ("raw 0xE9, Latin-1 declaration", dict(message_id=b"urn:uuid:x\xe9y", declaration=LATIN1),
         "urn:uuid:x\xe9y", None),
        ("UTF-8 byte-order mark", dict(message_id=b"urn:uuid:x\xc3\xa9y",
                                        declaration=b"\xef\xbb\xbf<?xml version=\"1.0\"?>"),
         "urn:uuid:x\xe9y", None),
        ("&#0; in MessageID", dict(message_id=b"urn:uuid:x&#0;y"), None, "U+0000 at byte "),
        ("raw NUL in MessageID", dict(message_id=b"urn:uuid:x\x00y"), None, "U+0000 at byte "),
        ("overlong C0 80 (read as Latin-1)", dict(message_id=b"urn:uuid:x\xc0\x80y"),
         "urn:uuid:x\xc0\x80y", None),
        ("surrogate ED A0 80 (read as Latin-1)", dict(message_id=b"urn:uuid:x\xed\xa0\x80y"),
         "urn:uuid:x\xed\xa0\x80y", None),
        ("cut sequence E9 B0 43 (read as Latin-1)", dict(message_id=b"urn:uuid:x\xe9\xb0Cy"),
         "urn:uuid:x\xe9\xb0Cy", None),
        ("&#xD800; in MessageID", dict(message_id=b"urn:uuid:x&#xD800;y"), None, "U+D800 at byte "),
        ("&#x110000; in MessageID", dict(message_id=b"urn:uuid:x&#x110000;y"), None,
         "beyond U+10FFFF at byte "),
        ("&#x1F600; in MessageID", dict(message_id=b"urn:uuid:x&#x1F600;y"), "urn:uuid:x\U0001F600y",
         None),
        ("&#x0000000041; in MessageID", dict(message_id=b"urn:uuid:x&#x0000000041;y"), "urn:uuid:xAy",
         None),
        ("&#60;&#38; in MessageID", dict(message_id=b"urn:uuid:x&#60;&#38;y"), "urn:uuid:x<&y", None),
        ("&#xZZ; in MessageID", dict(message_id=b"urn:uuid:x&#xZZ;y"), None,
         "malformed character reference at byte "),
        ("&nbsp; in MessageID", dict(message_id=b"urn:uuid:x&nbsp;y"), None, "&nbsp; at byte "),
        ("a lone & in MessageID", dict(message_id=b"urn:uuid:x&y"), None, "begins no reference at byte "),
        ("&#1; in a comment", dict(message_id=b"urn:uuid:x<!-- &#1; -->y"), "urn:uuid:xy", None),
        ("raw 0x01 in a comment", dict(message_id=b"urn:uuid:x<!-- \x01 -->y"), None, "U+0001 at byte "),
        ("&#1; in ReplyTo naming the source",
         dict(reply_to=lambda i: b"soap.udp://127.0.0.1:%d/x&#1;" % port_of(i)), None, "U+0001 at byte "),
        ("&#0; in Types", dict(types=b"service_name__MAINTENANCE&#0;zz"), None, "U+0000 at byte "),
        ("&#1; in a wsa:From header", dict(header=b"<a:From><a:Address>x&#1;</a:Address></a:From>"),
         None, "U+0001 at byte "),
        ("XML declaration inside the message",
         dict(message_id=b"urn:uuid:x\xc3\xa9y", header=LATIN1), None, "XML declaration at byte "),
        ("a Probe without envelope", dict(bare=True), None, "not a SOAP 1.1 or SOAP 1.2 envelope"),
        ("windows-1252 declaration, ASCII text",
         dict(declaration=b'<?xml version="1.0" encoding="windows-1252"?>'), "urn:uuid:x", None),
        ("windows-1252 declaration, 0x80 in MessageID",
         dict(declaration=b'<?xml version="1.0" encoding="windows-1252"?>', message_id=b"urn:uuid:x\x80"),
         None, "in encoding windows-1252"),
        ("envelope http://www.w3.org/2099/soap-envelope",
         dict(envelope=b"http://www.w3.org/2099/soap-envelope"), None, "not a SOAP 1.1 or SOAP 1.2 envelope"),
        ("envelope with a raw 0xE9", dict(envelope=b"http://www.w3.org/\xe9/soap-envelope"), None,
         "not a SOAP 1.1 or SOAP 1.2 envelope"),
        ("envelope 2099 and a header the runtime cannot read",
         dict(envelope=b"http://www.w3.org/2099/soap-envelope", header=b"<a:From>x</a:To>"), None,
         "closing tag expected"),
        ("a header the runtime cannot read", dict(header=b"<a:From>x</a:To>"), None, "closing tag expected"),
        ("SOAP 1.1 envelope", dict(envelope=b"http://schemas.xmlsoap.org/soap/envelope/"), "urn:uuid:x", None),
        ("a tab and a CR by reference", dict(message_id=b"urn:uuid:x&#9;&#xD;y"), "urn:uuid:x\t\ry", None),
        ("MessageID in CDATA", dict(message_id=b"<![CDATA[urn:uuid:x&#1;y]]>"), "urn:uuid:x&#1;y", None),
        ("raw 0x01 in CDATA", dict(message_id=b"<![CDATA[urn:uuid:x\x01y]]>"), None, "U+0001 at byte "),
        ("UTF-16 with a byte-order mark",
         dict(declaration=b"\xff\xfe" + '<?xml version="1.0" encoding="UTF-16"?>'.encode("utf-16-le")), None,
         "UTF-16"),
        ("envelope in urn:x", dict(envelope=b"urn:x"), "urn:uuid:x", None),
        ("Resolve", dict(kind="Resolve", endpoint=e), "urn:uuid:x", None),
        ("&#0; in a Resolve's EndpointReference", dict(kind="Resolve", endpoint=e + b"&#0;zz"), None,
         "U+0000 at byte "),
    ]
    built = []
    for i, (what, fields, relates_to, record) in enumerate(cases):
        fields = {k: (v(i) if callable(v) else v) for k, v in fields.items()}
        built.append((what, discovery_datagram(**fields), relates_to, record))
    return built


def case_discovery_characters():
    # A discovery message holding a character XML forbids, or that is not
    # SOAP, gets no answer (and a debug record); whatever is sent is
    # well-formed XML and echoes the MessageID as sent.
    listener = Listener()
    p = Program()
    sockets = []

    def port_of(i):
        """Case i's own socket: where its answer must land."""
        while len(sockets) <= i:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("127.0.0.1", 0))
            s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
            sockets.append(s)
        return sockets[i].getsockname()[1]
    try:
        endpoint = announced_endpoint(p, listener)
        cases = discovery_character_cases(endpoint, port_of)
        port_of(len(cases) - 1)
        for (what, datagram, _, _), s in zip(cases, sockets):
            s.sendto(datagram, (GROUP, 3702))
        # Answers come within half a second each, later from the idle class
        # on a busy machine; silent cases prove their silence meanwhile.
        received = [[] for _ in cases]
        expected = sum(1 for c in cases if c[2] is not None)
        deadline = time.time() + 20
        quiet_after = None
        while time.time() < deadline:
            r, _, _ = select.select(sockets, [], [], 0.2)
            for s in r:
                received[sockets.index(s)].append(s.recvfrom(65536)[0])
            if quiet_after is None and sum(1 for x in received if x) >= expected:
                quiet_after = time.time() + 2
            if quiet_after is not None and time.time() > quiet_after:
                break
        texts = log_texts()
        wrong = []
        for i, ((what, datagram, relates_to, record), answers) in enumerate(zip(cases, received)):
            port = sockets[i].getsockname()[1]
            seen = []
            for data in answers:
                try:
                    related = ET.fromstring(data).find(".//{%s}RelatesTo" % WSA)
                    seen.append(repr(related.text) if related is not None else
                                "a message without RelatesTo: %r" % data[:300])
                    foreign = set(re.findall(rb'xmlns(?::[^=]*)?="([^"]*)"', data)) - ANSWER_NAMESPACES
                    if foreign:
                        seen.append("declaring %r" % sorted(foreign))
                except ET.ParseError as error:
                    related = re.search(rb"RelatesTo[^>]*>([^<]*)<", data)
                    seen.append("not well-formed (%s): RelatesTo %r" % (
                        error, related.group(1) if related else None))
            print("%-40s %s" % (what, "; ".join(seen) or "no answer"))
            if relates_to is None:
                records = [t for t in texts if "No answer to 127.0.0.1:%d: " % port in t]
                if seen or not any(record in t for t in records):
                    wrong.append("%s: answered %s, records %r" % (what, seen, records))
            elif seen != [repr(relates_to)]:
                wrong.append("%s: answered %s, want RelatesTo %r" % (what, seen, relates_to))
        check(not wrong, "\n  ".join([""] + wrong))
        code, _ = p.terminate(8)
        check(code == 0, "exit %s" % code)
    finally:
        p.kill()
        for s in sockets:
            s.close()
