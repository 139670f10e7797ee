#!/usr/bin/python3
"""Finds caretakerd services by WS-Discovery 1.1 and prints where they serve.

Usage: find_service.py [--types TYPES | --all] [--interface ADDRESS]
                       [--seconds S] [HOST ...]

Sends one Probe (SOAP 1.2 over UDP) to the multicast group
239.255.255.250:3702 and one to port 3702 of each HOST given (for a host that
multicast does not reach), from one socket on a port of its own, and listens
there for S seconds (3 by default) for the ProbeMatches. The Probe asks for
the type TYPES (by default service_name__MAINTENANCE, one of the types every
caretakerd announces; several are separated by blanks and must all match);
--all asks for any type, so every WS-Discovery service that hears it answers.
--interface names the local IPv4 address whose interface sends the multicast
Probe (the system's choice by default).

For each service (endpoint) that answered, it prints the endpoint, its
XAddrs (where its SOAP web service is, http://ADDRESS:8070), its Types and
which Probe it answered from which address.

Exit status: 0 when a service answered, 1 when none did, 2 on wrong usage.
"""
import argparse
import select
import socket
import sys
import time
import uuid
import xml.etree.ElementTree as ET

PROGRAM = "find_service"
GROUP = "239.255.255.250"
PORT = 3702
WSD = "http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01"
WSA = "http://www.w3.org/2005/08/addressing"
SOAP12 = "http://www.w3.org/2003/05/soap-envelope"
DISCOVERY_TO = "urn:docs-oasis-open-org:ws-dd:ns:discovery:2009:01"


def probe_message(message_id, types):
    """A WS-Discovery 1.1 Probe; types None leaves the Types element out."""
    body = "<d:Probe>%s</d:Probe>" % ("" if types is None else "<d:Types>%s</d:Types>" % escape(types))
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<s:Envelope xmlns:s="%s" xmlns:a="%s" xmlns:d="%s"><s:Header>'
            "<a:Action>%s/Probe</a:Action><a:MessageID>%s</a:MessageID><a:To>%s</a:To>"
            "</s:Header><s:Body>%s</s:Body></s:Envelope>" % (
                SOAP12, WSA, WSD, WSD, message_id, DISCOVERY_TO, body)).encode()


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def text_of(element, path):
    found = element.find(path)
    return " ".join((found.text or "").split()) if found is not None else ""


def matches_in(data, probes):
    """(probe, endpoint, XAddrs, Types, MetadataVersion) of each ProbeMatch in
    an answer to one of our probes (a dict MessageID -> probe); [] for other
    datagrams."""
    try:
        root = ET.fromstring(data)
    except ET.ParseError:
        return []
    action = text_of(root, ".//{%s}Action" % WSA)
    probe = probes.get(text_of(root, ".//{%s}RelatesTo" % WSA))
    if not action.endswith("/ProbeMatches") or probe is None:
        return []
    return [(probe, text_of(m, "{%s}EndpointReference/{%s}Address" % (WSA, WSA)),
             text_of(m, "{%s}XAddrs" % WSD), text_of(m, "{%s}Types" % WSD),
             text_of(m, "{%s}MetadataVersion" % WSD))
            for m in root.iter("{%s}ProbeMatch" % WSD)]


def find(hosts, types, interface, seconds):
    """Probes and collects; returns {endpoint: [XAddrs, Types, version, [(probe, from)]]}
    in the order the endpoints answered."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        sock.bind(("0.0.0.0", 0))
        if interface:
            sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(interface))
        probes = {}
        for target in [GROUP] + hosts:
            name = "multicast %s:%d" % (GROUP, PORT) if target == GROUP else "%s:%d" % (target, PORT)
            message_id = "urn:uuid:%s" % uuid.uuid4()
            try:
                sock.sendto(probe_message(message_id, types), (socket.gethostbyname(target), PORT))
                probes[message_id] = name
            except OSError as e:
                # Without a multicast route the hosts named may still answer.
                sys.stderr.write("%s: cannot probe %s: %s\n" % (PROGRAM, name, e.strerror or e))
        if not probes:
            raise OSError("no probe could be sent")
        found = {}
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([sock], [], [], left)[0]:
                return found
            data, sender = sock.recvfrom(65536)
            for probe, endpoint, xaddrs, types_text, version in matches_in(data, probes):
                entry = found.setdefault(endpoint, [xaddrs, types_text, version, []])
                entry[3].append((probe, sender[0]))
    finally:
        sock.close()


def main(argv):
    parser = argparse.ArgumentParser(prog=PROGRAM, add_help=True,
                                     description="Finds caretakerd services by WS-Discovery 1.1.")
    parser.add_argument("hosts", nargs="*", metavar="HOST", help="also probe this host directly")
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--types", default="service_name__MAINTENANCE",
                       help="the types to ask for (default: service_name__MAINTENANCE)")
    which.add_argument("--all", action="store_true", help="ask for any type")
    parser.add_argument("--interface", metavar="ADDRESS",
                        help="local IPv4 address whose interface sends the multicast Probe")
    parser.add_argument("--seconds", type=float, default=3.0, help="how long to listen (default 3)")
    args = parser.parse_args(argv[1:])
    try:
        found = find(args.hosts, None if args.all else args.types, args.interface, args.seconds)
    except OSError as e:
        sys.stderr.write("%s: %s\n" % (PROGRAM, e.strerror or e))
        return 1
    for endpoint, (xaddrs, types_text, version, answers) in found.items():
        print(endpoint or "(no endpoint)")
        print("  XAddrs: %s" % (xaddrs or "(none)"))
        print("  Types: %s" % (types_text or "(none)"))
        print("  MetadataVersion: %s" % (version or "(none)"))
        for probe, sender in answers:
            print("  answered the probe to %s from %s" % (probe, sender))
    if not found:
        sys.stderr.write("%s: no service answered within %g s\n" % (PROGRAM, args.seconds))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
