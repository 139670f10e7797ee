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


def case_discovery_sources():
    # Probes and Resolves are answered only to a unicast host with a port;
    # one from a group, a broadcast or the unspecified address, or from port
    # 0, is dropped with a debug record.
    # A default route, as on a real host: a broadcast answer could leave.
    subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
    listener = Listener()
    p = Program()
    try:
        p.wait_port()
        # The trial start's Hello, then the running service's.
        listener.collect(30, until=lambda ms: len([m for m in ms if m.kind == "Hello"]) == 2)
        check(len(listener.of_kind("Hello")) == 2, "Hellos: %d" % len(listener.of_kind("Hello")))
        endpoint = listener.of_kind("Hello")[1].endpoint()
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
