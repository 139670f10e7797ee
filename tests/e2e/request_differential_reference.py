"""An independent reading of one HTTP request to the service, taken from the
standards alone: RFC 9112 for the head and the framing, RFC 9110 for fields
and media types, RFC 2045, RFC 2046 and RFC 2387 for MIME parts, DIME for
records, RFC 7303 and XML 1.0 for the encoding, expat (a real XML parser,
namespace-aware) for the XML, SOAP 1.1 and 1.2 for the envelope, and the
service's schema for where the CommandID stands.

It shares no code with the service. Where the service departs from the
standards on purpose (README, "SOAP clients on another machine"), the reading
follows it and the place is marked DOCUMENTED.

read_request(data) -> Reading. The reading is a function of the bytes alone:
it never looks at how the generator made them."""
import base64
import binascii
import codecs
import ipaddress
import re
import struct
import xml.parsers.expat as expat

SOAP11 = "http://schemas.xmlsoap.org/soap/envelope/"
SOAP12 = "http://www.w3.org/2003/05/soap-envelope"
ZEL = "http://www.zel.com/zelmaintenance.xsd"

# Outcomes.
BARE = "bare"          # refused before any SOAP: a bare HTTP status
FAULT = "fault"        # read, but no message the service can take
MISMATCH = "mismatch"  # well-formed, but no SOAP 1.1 or 1.2 envelope
JOB = "job"            # a LogFetchCollection whose CommandID is stored
OTHER = "other"        # not a POST: no SOAP message, no job
UNKNOWN = "unknown"    # the standards leave the reading open

# What a head may be.
ALLOW, REFUSE, EITHER = "allow", "refuse", "either"


class Reading:
    def __init__(self):
        self.head = ALLOW
        self.head_why = ""
        self.outcome = None
        self.why = ""
        self.where = ""           # the text where the XML stops being XML
        self.text = None          # the CommandID, for JOB
        self.text_with_cr = None  # the same, had line ends not been normalized
        self.sent_text = None     # what stands between <CommandID> and </CommandID>, unparsed
        self.may_refuse = ""      # why a JOB may also be refused
        self.soap_version = None  # of a well-formed envelope
        self.version_open = False  # the service may refuse before it reads the envelope
        self.root_seen = None     # (namespace, name) of the root's start tag, read or not
        self.wsdl = False         # a GET of the service's WSDL (None: one it may refuse)
        self.encoding = None

    def refuse_head(self, why):
        self.head, self.head_why = REFUSE, why
        return self.end(BARE, why)

    def either_head(self, why):
        if self.head == ALLOW:
            self.head, self.head_why = EITHER, why

    def end(self, outcome, why=""):
        self.outcome, self.why = outcome, why
        return self

    def describe(self):
        parts = ["head %s%s" % (self.head, " (%s)" % self.head_why if self.head_why else ""),
                 "outcome %s%s" % (self.outcome, " (%s)" % self.why if self.why else "")]
        if self.where:
            parts.append("at %r" % self.where)
        if self.encoding:
            parts.append("encoding %s" % self.encoding)
        if self.text is not None:
            parts.append("CommandID %r" % self.text)
        if self.may_refuse:
            parts.append("may be refused: %s" % self.may_refuse)
        return "; ".join(parts)


# ---------------------------------------------------------------- RFC 3986 and RFC 9112

TCHAR = rb"[!#$%&'*+\-.^_`|~0-9A-Za-z]"
TOKEN = re.compile(TCHAR + rb"+")
UNRESERVED = r"A-Za-z0-9\-._~"
SUB_DELIMS = r"!$&'()*+,;="
PCT = r"%[0-9A-Fa-f]{2}"
PCHAR = r"(?:[%s%s:@]|%s)" % (UNRESERVED, SUB_DELIMS, PCT)
SEGMENT = PCHAR + "*"
QUERY = r"(?:%s|[/?])*" % PCHAR
ORIGIN_FORM = re.compile(r"(?:/%s)+(?:\?%s)?" % (SEGMENT, QUERY))
SCHEME = re.compile(r"[A-Za-z][A-Za-z0-9+\-.]*")
USERINFO = re.compile(r"(?:[%s%s:]|%s)*" % (UNRESERVED, SUB_DELIMS, PCT))
REG_NAME = re.compile(r"(?:[%s%s]|%s)*" % (UNRESERVED, SUB_DELIMS, PCT))
PORT = re.compile(r"[0-9]*")
PATH_ABEMPTY = re.compile(r"(?:/%s)*" % SEGMENT)
PATH_ROOTLESS = re.compile(r"(?:%s)+(?:/%s)*" % (PCHAR, SEGMENT))
IPV_FUTURE = re.compile(r"[vV][0-9A-Fa-f]+\.[%s%s:]+" % (UNRESERVED, SUB_DELIMS))
# RFC 3986 3.2.2: an address of a version the server does not know may be
# refused as an unsupported mechanism.
IPV_FUTURE_HOST = re.compile(r"(?:[A-Za-z][A-Za-z0-9+\-.]*://(?:[^@/?]*@)?)?\[[vV]")


def is_host(host):
    """RFC 3986 host: IP-literal, IPv4address or reg-name."""
    if host.startswith("["):
        if not host.endswith("]"):
            return False
        inner = host[1:-1]
        if IPV_FUTURE.fullmatch(inner):
            return True
        try:
            ipaddress.IPv6Address(inner)
            return "%" not in inner
        except ValueError:
            return False
    return REG_NAME.fullmatch(host) is not None


def is_authority(authority):
    if "@" in authority:
        userinfo, authority = authority.rsplit("@", 1)
        if not USERINFO.fullmatch(userinfo):
            return False
    m = re.fullmatch(r"(\[[^\]]*\]|[^:\[\]]*)(?::(.*))?", authority)
    return bool(m) and is_host(m.group(1)) and (m.group(2) is None or PORT.fullmatch(m.group(2)) is not None)


def is_absolute_uri(target):
    """absolute-URI = scheme ":" hier-part [ "?" query ]."""
    m = SCHEME.match(target)
    if not m or not target[m.end():].startswith(":"):
        return False
    rest = target[m.end() + 1:]
    hier, query = (rest.split("?", 1) + [None])[:2]
    if query is not None and not re.fullmatch(QUERY, query):
        return False
    if hier.startswith("//"):
        authority, slash, path = hier[2:].partition("/")
        return is_authority(authority) and PATH_ABEMPTY.fullmatch(slash + path) is not None
    if hier.startswith("/"):
        return hier == "/" or (not hier.startswith("//") and PATH_ABEMPTY.fullmatch(hier) is not None)
    return hier == "" or PATH_ROOTLESS.fullmatch(hier) is not None


def target_form(target):
    """The form of a request target (RFC 9112 section 3.2), or None."""
    try:
        text = target.decode("ascii")
    except UnicodeDecodeError:
        return None
    if ORIGIN_FORM.fullmatch(text):
        return "origin"
    if text == "*":
        return "asterisk"
    if is_absolute_uri(text):
        return "absolute"
    if is_authority(text) and ":" in text and "@" not in text:
        return "authority"
    return None


def origin_of(target):
    """The path and query a target names: an absolute form's without its
    scheme and authority (RFC 9112 3.2.2, 3.3)."""
    text = target.decode("ascii", "replace")
    m = re.fullmatch(r"[A-Za-z][A-Za-z0-9+\-.]*://[^/?]*(.*)", text)
    if not m:
        return text
    rest = m.group(1)
    return rest if rest.startswith("/") else "/" + rest


def is_field_value(value):
    """field-value: VCHAR, obs-text, SP and HTAB (RFC 9110 section 5.5)."""
    return all(b == 0x09 or 0x20 <= b <= 0x7E or b >= 0x80 for b in value)


def list_elements(values):
    """The elements of a list-based field over all its lines (RFC 9110 5.6.1)."""
    return [e.strip(b" \t") for v in values for e in v.split(b",") if e.strip(b" \t")]


def read_head(data, reading):
    """Returns (method, target, version, fields, offset of the body) or None
    when the head is refused (reading says why)."""
    pos = 0
    # RFC 9112 2.2: at least one empty line ahead of the request line is ignored.
    while data.startswith(b"\r\n", pos) or data.startswith(b"\n", pos):
        pos += 2 if data.startswith(b"\r\n", pos) else 1
    lines = []
    while True:
        nl = data.find(b"\n", pos)
        if nl < 0:
            reading.refuse_head("the head does not end")
            return None
        line, pos = data[pos:nl], nl + 1
        if line.endswith(b"\r"):
            line = line[:-1]
        else:
            reading.either_head("a line ended by LF alone")  # RFC 9112 2.2: MAY
        if b"\r" in line:
            reading.refuse_head("a bare CR")
            return None
        if not line:
            break
        lines.append(line)
    if not lines:
        reading.refuse_head("no request line")
        return None
    m = re.fullmatch(rb"(" + TCHAR + rb"+) ([^ ]+) (HTTP/[0-9]\.[0-9])", lines[0])
    if not m:
        reading.refuse_head("a request line that is not method SP target SP HTTP-version")
        return None
    method, target, version = m.groups()
    if not version.startswith(b"HTTP/1."):
        reading.refuse_head("HTTP version %s" % version.decode())
        return None
    form = target_form(target)
    if form is None:
        reading.refuse_head("a request target in no form of RFC 9112 3.2")
        return None
    if form in ("asterisk", "authority"):
        reading.either_head("%s-form with %s" % (form, method.decode()))
    if form in ("absolute", "authority") and IPV_FUTURE_HOST.match(target.decode("ascii")):
        reading.either_head("an IPvFuture literal")
    fields = []
    for line in lines[1:]:
        if line[:1] in (b" ", b"\t"):
            reading.refuse_head("a line that begins with whitespace (obs-fold)")
            return None
        name, colon, value = line.partition(b":")
        if not colon:
            reading.refuse_head("a field line without a colon")
            return None
        if name != name.rstrip(b" \t"):
            reading.refuse_head("whitespace between a field name and its colon")
            return None
        if not TOKEN.fullmatch(name):
            reading.refuse_head("a field name that is no token")
            return None
        value = value.strip(b" \t")
        if not is_field_value(value):
            reading.refuse_head("a control character in a field value")
            return None
        fields.append((name.decode("ascii"), value))
    return method, target, version, fields, pos


def values_of(fields, name):
    return [v for n, v in fields if n.lower() == name.lower()]


def is_host_value(value):
    """Host = uri-host [ ":" port ]."""
    try:
        text = value.decode("ascii")
    except UnicodeDecodeError:
        return False
    m = re.fullmatch(r"(\[[^\]]*\]|[^:\[\]]*)(?::([0-9]*))?", text)
    return bool(m) and is_host(m.group(1))


def framing_of(version, fields, reading):
    """("chunked", None), ("length", n) or None when refused."""
    for name, _ in fields:
        # DOCUMENTED: a name that reads as a framing field with "_" for "-".
        if "_" in name and name.lower().replace("_", "-") in ("content-type", "content-length",
                                                              "transfer-encoding"):
            reading.refuse_head("%s, a framing field's name with _ (documented)" % name)
            return None
    hosts = values_of(fields, "Host")
    if len(hosts) > 1:
        reading.refuse_head("two Host fields")
        return None
    # DOCUMENTED: a version above 1.1 is read as 1.1 (RFC 9112 2.3), Host and all.
    if not hosts and version != b"HTTP/1.0":
        reading.refuse_head("an HTTP/1.1 request without Host")
        return None
    if hosts and not is_host_value(hosts[0]):
        reading.refuse_head("a Host that is no uri-host [: port]")
        return None
    if hosts and IPV_FUTURE_HOST.match(hosts[0].decode("ascii")):
        reading.either_head("an IPvFuture literal")
    if len(values_of(fields, "Content-Type")) > 1:
        reading.refuse_head("two Content-Type fields")
        return None
    for value in values_of(fields, "Expect"):
        if value.lower() != b"100-continue":
            reading.either_head("an Expect other than 100-continue (RFC 9110 10.1.1: MAY 417)")
    lengths = list_elements(values_of(fields, "Content-Length"))
    codings = [c.lower() for c in list_elements(values_of(fields, "Transfer-Encoding"))]
    if values_of(fields, "Transfer-Encoding"):
        if version == b"HTTP/1.0":
            reading.refuse_head("Transfer-Encoding in HTTP/1.0 (RFC 9112 6.1: faulty framing)")
            return None
        if not codings or codings[-1] != b"chunked":
            reading.refuse_head("a Transfer-Encoding whose final coding is not chunked")
            return None
        if codings.count(b"chunked") > 1 or len(codings) > 1:
            reading.refuse_head("a transfer coding other than one chunked")
            return None
        if lengths:
            reading.either_head("Transfer-Encoding beside Content-Length (RFC 9112 6.3: MAY reject)")
        return "chunked", None
    if not lengths:
        return "length", 0
    if not all(re.fullmatch(rb"[0-9]+", v) for v in lengths) or len(set(int(v) for v in lengths)) > 1:
        reading.refuse_head("a Content-Length that is invalid")
        return None
    if len(lengths) > 1:
        reading.either_head("a Content-Length repeated (RFC 9110 8.6: MAY reject)")
    return "length", int(lengths[0])


# quoted-string (RFC 9110 5.6.4): qdtext and quoted-pair, no controls but HTAB.
QUOTED_STRING = rb'"(?:[\t \x21\x23-\x5b\x5d-\x7e\x80-\xff]|\\[\t \x21-\x7e\x80-\xff])*"'
CHUNK_LINE = re.compile(rb"([0-9A-Fa-f]+)((?:[ \t]*;[ \t]*" + TCHAR + rb"+(?:[ \t]*=[ \t]*(?:" + TCHAR +
                        rb"+|" + QUOTED_STRING + rb"))?)*)")


def dechunk(data, pos, reading):
    """The content of a chunked body from pos (RFC 9112 7.1), or None."""
    out = bytearray()

    def line_at(pos):
        nl = data.find(b"\n", pos)
        if nl < 0:
            return None, pos
        line = data[pos:nl]
        if line.endswith(b"\r"):
            line = line[:-1]
        else:
            reading.may_refuse = reading.may_refuse or "a chunk line ended by LF alone"
        return line, nl + 1

    while True:
        line, pos = line_at(pos)
        if line is None:
            return None
        m = CHUNK_LINE.fullmatch(line)
        if not m:
            return None
        size = int(m.group(1), 16)
        if size == 0:
            break
        if len(data) < pos + size:
            return None
        out += data[pos:pos + size]
        pos += size
        if data.startswith(b"\r\n", pos):
            pos += 2
        elif data.startswith(b"\n", pos):
            pos += 1
            reading.may_refuse = reading.may_refuse or "chunk data ended by LF alone"
        else:
            return None
    while True:  # the trailer section
        line, pos = line_at(pos)
        if line is None:
            return None
        if not line:
            return bytes(out)
        # A trailer line is a field line (RFC 9112 7.1.2, 5).
        name, colon, value = line.partition(b":")
        if not colon or not TOKEN.fullmatch(name) or not is_field_value(value.strip(b" \t")):
            return None


# ---------------------------------------------------------------- media types, DIME, MIME

def media_type(value):
    """(type/subtype in lower case, {parameter: value}) of a Content-Type
    (RFC 9110 8.3.1), or None when it is none. The parameters are None when
    their list cannot be read (RFC 9110 5.6.6: empty elements are skipped,
    a quoted value loses its quotes and escapes)."""
    try:
        text = value.decode("latin-1")
    except AttributeError:
        text = value
    tok = r"[!#$%&'*+\-.^_`|~0-9A-Za-z]+"
    m = re.match(r"(%s)/(%s)" % (tok, tok), text)
    if not m:
        return None
    kind, params = m.group(0).lower(), {}
    pos = m.end()
    quoted = QUOTED_STRING.decode("latin-1")
    parameter = re.compile(r"[ \t]*;[ \t]*(?:(%s)=(%s|%s))?" % (tok, tok, quoted))
    while pos < len(text):
        p = parameter.match(text, pos)
        if not p or p.end() == pos:
            return kind, None
        pos = p.end()
        if p.group(1):
            name, val = p.group(1).lower(), p.group(2)
            if val.startswith('"'):
                val = re.sub(r"\\(.)", r"\1", val[1:-1])
            params.setdefault(name, val)
    return kind, params


def dime_message(body):
    """(payload of the first record with its chunks, its type, its TNF), or None."""
    pos, payload, first = 0, bytearray(), None
    pad = lambda n: (n + 3) & ~3
    while True:
        if len(body) - pos < 12:
            return None
        b0, b1, options, id_len, type_len, length = struct.unpack_from(">BBHHHI", body, pos)
        if b0 >> 3 != 1 or (first is None and not b0 & 0x04):  # version 1; MB on the first
            return None
        start = pos + 12 + pad(options) + pad(id_len)
        data_at = start + pad(type_len)
        if len(body) < data_at + length:
            return None
        if first is None:
            first = (body[start:start + type_len].decode("latin-1"), b1 >> 4)
        payload += body[data_at:data_at + length]
        if not b0 & 0x01:  # no chunk follows
            return bytes(payload), first[0], first[1]
        pos = data_at + pad(length)


def part_headers(section):
    """{name: value} of a part's header section (RFC 2045, RFC 5322 2.2.3:
    folded lines unfolded), or a text that says why it cannot be read."""
    lines = []
    for line in section.split(b"\r\n") if section else []:
        if line[:1] in (b" ", b"\t"):
            if not lines:
                return "a part header that begins folded"
            lines[-1] += line
        else:
            lines.append(line)
    headers = {}
    for line in lines:
        name, colon, value = line.partition(b":")
        if not colon:
            return "a part header line without a colon"
        name = name.strip().decode("latin-1").lower()
        if name in headers and name == "content-type":
            return "a part with two Content-Type lines"
        headers.setdefault(name, value.strip(b" \t").decode("latin-1"))
    return headers


def mime_parts(body, boundary):
    """[(headers {name: value}, content)] of a multipart body (RFC 2046 5.1:
    a part ends at the next delimiter), or a text that says why it cannot
    be read."""
    dash = b"--" + boundary
    if body.startswith(dash):
        pos = 0
    else:
        pos = body.find(b"\r\n" + dash)
        if pos < 0:
            return "no delimiter"
        pos += 2
    parts = []
    while True:
        pos += len(dash)
        if body.startswith(b"--", pos):
            return parts or "no part"
        eol = body.find(b"\r\n", pos)
        if eol < 0 or body[pos:eol].strip(b" \t"):
            return "a delimiter line with more than the boundary"
        pos = eol + 2
        end_of_head = body.find(b"\r\n\r\n", pos - 2)
        if end_of_head < 0:
            return "a part header section that does not end"
        headers = part_headers(body[pos:end_of_head] if end_of_head >= pos else b"")
        if isinstance(headers, str):
            return headers
        content_at = end_of_head + 4
        nxt = body.find(b"\r\n" + dash, content_at)
        if nxt < 0:
            return "a part without a delimiter after it"
        parts.append((headers, body[content_at:nxt]))
        pos = nxt + 2


def mime_message(body, params, reading):
    """(content, its Content-Type) of the root part (RFC 2387), or None."""
    boundary = params.get("boundary")
    if not boundary:
        reading.why = "multipart without a boundary"
        return None
    parts = mime_parts(body, boundary.encode("latin-1"))
    if isinstance(parts, str):
        reading.why = "MIME framing that cannot be read: %s" % parts
        return None
    start = params.get("start")
    root = parts[0] if start is None else next((p for p in parts if p[0].get("content-id") == start), None)
    if root is None:
        reading.why = "no part whose Content-ID is the start parameter"
        return None
    headers, content = root
    coding = headers.get("content-transfer-encoding", "binary").lower()
    if coding not in ("binary", "8bit", "7bit"):
        # DOCUMENTED: the service reads a part as it stands, and refuses one
        # that would need decoding.
        reading.may_refuse = "a part in %s" % coding
    if coding == "base64":
        try:
            content = base64.b64decode(re.sub(rb"\s", b"", content), validate=True)
        except binascii.Error:
            reading.why = "base64 that cannot be read"
            return None
    elif coding == "quoted-printable":
        content = binascii.a2b_qp(content)
    elif coding not in ("binary", "8bit", "7bit"):
        reading.why = "an unknown Content-Transfer-Encoding"
        return None
    return content, headers.get("content-type", "")


# ---------------------------------------------------------------- RFC 7303 and XML 1.0

BYTE_ORDER_MARKS = [(b"\x00\x00\xfe\xff", "utf-32-be"), (b"\xff\xfe\x00\x00", "utf-32-le"),
                    (b"\xef\xbb\xbf", "utf-8"), (b"\xfe\xff", "utf-16-be"), (b"\xff\xfe", "utf-16-le")]
# XML 1.0 appendix F: a declaration's first bytes without a mark.
DETECTED = [(b"\x00\x00\x00<", "utf-32-be"), (b"<\x00\x00\x00", "utf-32-le"), (b"\x00<\x00?", "utf-16-be"),
            (b"<\x00?\x00", "utf-16-le"), (b"<?xm", "ascii")]
MIME_CHARSET = re.compile(r"[A-Za-z0-9!#$%&'+\-^_`{}~]+")  # RFC 2978
S = r"[ \t\r\n]+"
EQ = r"[ \t\r\n]*=[ \t\r\n]*"
XML_DECLARATION = re.compile(
    r"<\?xml" + S + "version" + EQ + r"(?:'1\.[0-9]+'|\"1\.[0-9]+\")"
    r"(?:" + S + "encoding" + EQ + r"(?:'([A-Za-z][A-Za-z0-9._\-]*)'|\"([A-Za-z][A-Za-z0-9._\-]*)\"))?"
    r"(?:" + S + "standalone" + EQ + r"(?:'(?:yes|no)'|\"(?:yes|no)\"))?[ \t\r\n]*\?>")


def codec_of(name):
    """Python's codec for a charset name, or None. A UTF-16 or UTF-32 label
    without its order reads big-endian (RFC 2781 4.3)."""
    if not MIME_CHARSET.fullmatch(name):
        return None
    try:
        codec = codecs.lookup(name).name
    except LookupError:
        return None
    return {"utf-16": "utf-16-be", "utf-32": "utf-32-be"}.get(codec, codec)


def decode_utf8(data):
    """UTF-8, DOCUMENTED: a byte that begins no valid sequence (the whole
    sequence counts) is its Latin-1 character."""
    out, pos = [], 0
    while pos < len(data):
        lead = data[pos]
        length = 1 if lead < 0x80 else 2 if 0xC2 <= lead < 0xE0 else 3 if 0xE0 <= lead < 0xF0 else \
            4 if 0xF0 <= lead < 0xF5 else 0
        try:
            ch = data[pos:pos + length].decode("utf-8") if length else ""
        except UnicodeDecodeError:
            ch = ""
        if len(ch) == 1:
            out.append(ch)
            pos += length
        else:
            out.append(chr(lead))
            pos += 1
    return "".join(out)


def family(codec):
    return codec[:6] if codec and codec.startswith("utf-") else codec


def decoded(xml, codec, how, reading):
    """`xml` in `codec`, or None when its bytes are not in it."""
    reading.encoding = "%s by %s" % (codec, how)
    if codec == "utf-8":
        return decode_utf8(xml)
    try:
        return xml.decode(codec)
    except UnicodeDecodeError as e:
        reading.why = "bytes not in %s: %s" % (codec, e.reason)
        return None


def without_mark(name, reading):
    if codecs.lookup(name).name in ("utf-16", "utf-32"):
        reading.may_refuse = "%s without its mark (XML 1.0 4.3.3 wants one)" % name


def decode_message(xml, charset, reading):
    """The characters of the message (RFC 7303 3.2: mark, charset,
    declaration, UTF-8), or None."""
    for mark, codec in BYTE_ORDER_MARKS:
        if xml.startswith(mark):
            text = decoded(xml[len(mark):], codec, "its mark", reading)
            declared = text and declared_encoding(text)
            if declared and family(codec_of(declared)) != family(codec):
                # XML 4.3.3 calls it an error; RFC 7303 lets the mark decide.
                reading.may_refuse = "a mark for %s, a declaration for %s" % (codec, declared)
            return text
    if charset is not None:
        codec = codec_of(charset)
        if codec is None:
            reading.why = "charset %r that cannot be read" % charset
            return None
        without_mark(charset, reading)
        return decoded(xml, codec, "its charset", reading)
    detected = next((c for start, c in DETECTED if xml.startswith(start)), None)
    if detected:
        head = xml.decode(detected, errors="replace")
        m = XML_DECLARATION.match(head)
        if not m and head.startswith("<?xml") and head[5:6] in (" ", "\t", "\r", "\n"):
            reading.why = "an XML declaration that cannot be read"
            return None
        name = m and (m.group(1) or m.group(2))
        if name:
            codec = codec_of(name)
            if codec is None:
                reading.why = "a declared encoding %r that cannot be read" % name
                return None
            if detected != "ascii" and codec != detected:
                reading.why = "a declaration for %s in %s" % (name, detected)
                return None
            without_mark(name, reading)
            text = decoded(xml, codec, "its declaration", reading)
            if text is not None and declared_encoding(text) != name:
                reading.why = "a declaration for %s that its bytes are not in" % name
                return None
            return text
        # XML 4.3.3 wants a mark or a declaration there; the service reads
        # what its first characters tell (README), and so does this.
        if detected != "ascii":
            return decoded(xml, detected, "its first characters", reading)
    return decoded(xml, "utf-8", "default", reading)


def declared_encoding(text):
    m = XML_DECLARATION.match(text)
    return m and (m.group(1) or m.group(2))


# Stands for a carriage return where line ends are not to be normalized.
CR_KEPT = "\uf8fe"
# Between a name's namespace and its local part: expat refuses a namespace
# holding it, and no XML text holds U+0001.
NAMESPACE_SEPARATOR = "\x01"


class Node:
    def __init__(self, name, attributes):
        self.ns, _, self.local = name.rpartition(NAMESPACE_SEPARATOR)
        self.attributes = attributes
        self.children = []
        self.text = []


def parse_xml(text, reading):
    """The root element of `text`, parsed by expat, or None."""
    if text.startswith("<?xml") and text[5:6] in (" ", "\t", "\r", "\n"):
        m = XML_DECLARATION.match(text)
        if not m:
            reading.why = "an XML declaration that is not XML 1.0's"
            return None
        text = text[m.end():]
    # A declaration of our own, so that expat takes no mark from the text.
    data = b'<?xml version="1.0" encoding="UTF-8"?>' + text.encode("utf-8", "surrogatepass")
    parser = expat.ParserCreate("UTF-8", NAMESPACE_SEPARATOR)
    stack, root = [], []

    def start(name, attributes):
        node = Node(name, attributes)
        if not stack and not root:
            reading.root_seen = (node.ns, node.local)
        (stack[-1].children if stack else root).append(node)
        stack.append(node)

    def data_(chars):
        if stack:
            stack[-1].text.append((len(stack[-1].children), chars))

    def forbidden(what, begins=None):
        def handler(*_):
            at = parser.CurrentByteIndex
            if begins:  # expat tells a document type declaration once its name is read
                at = data.rfind(begins, 0, at + 1)
            reading.where = data[at:at + 12].decode("utf-8", "replace")
            raise ValueError("%s (SOAP forbids it)" % what)
        return handler
    parser.StartElementHandler = start
    parser.EndElementHandler = lambda name: stack.pop()
    parser.CharacterDataHandler = data_
    parser.StartDoctypeDeclHandler = forbidden("a document type declaration", b"<!DOCTYPE")
    parser.ProcessingInstructionHandler = forbidden("a processing instruction")
    try:
        parser.Parse(data, True)
    except expat.ExpatError as e:
        reading.why = "not well-formed: %s" % expat.errors.messages[e.code]
        reading.where = data[parser.ErrorByteIndex:parser.ErrorByteIndex + 12].decode("utf-8", "replace")
        return None
    except ValueError as e:
        reading.why = str(e)
        return None
    return root[0]


def element_only(node, reading):
    """The children of an element whose content is elements alone."""
    if any(chars.strip(" \t\r\n" + CR_KEPT) for _, chars in node.text):
        reading.why = "text in the element-only content of %s" % node.local
        return None
    return node.children


def command_id(root, reading):
    """The CommandID of a LogFetchCollectionRequest envelope, as its schema
    places it, or None."""
    children = element_only(root, reading)
    if children is None:
        return None
    names = [(c.ns, c.local) for c in children]
    # SOAP 1.1 would let qualified elements follow the Body; SOAP 1.2 and the
    # Basic Profile (R1011) do not, nor does the service.
    if names not in ([(root.ns, "Body")], [(root.ns, "Header"), (root.ns, "Body")]):
        reading.why = "an Envelope whose children are not [Header] Body"
        return None
    header = children[0] if len(children) == 2 else None
    if header is not None:
        for block in header.children:
            understand = block.attributes.get(root.ns + NAMESPACE_SEPARATOR + "mustUnderstand", "0")
            if understand in ("1", "true"):
                reading.why = "a header block that must be understood"
                return None
    body = element_only(children[-1], reading)
    if body is None:
        return None
    if [(c.ns, c.local) for c in body] != [(ZEL, "LogFetchCollectionRequest")]:
        reading.why = "a Body that holds no LogFetchCollectionRequest alone"
        return None
    request = element_only(body[0], reading)
    if request is None:
        return None
    if [(c.ns, c.local) for c in request] != [("", "ClientPath"), ("", "LogFileName"), ("", "Status")]:
        reading.why = "a LogFetchCollectionRequest whose children are not the schema's"
        return None
    fields = element_only(request[2], reading)
    if fields is None:
        return None
    if [(c.ns, c.local) for c in fields] != [("", n) for n in ("CommandID", "ClientIP", "CommandType",
                                                               "CommandStatus", "ProgressPercent",
                                                               "FinishedPhases")]:
        reading.why = "a Status whose children are not the schema's"
        return None
    for leaf in request[:2] + fields:
        if leaf.children:
            reading.why = "an element in the xsd:string %s" % leaf.local
            return None
    return "".join(chars for _, chars in fields[0].text)


def read_message(method, fields, body, reading):
    """Reads the SOAP message of a POST body (head and framing read)."""
    if method != b"POST":
        return reading.end(OTHER, "method %s" % method.decode())
    if not body:
        return reading.end(FAULT, "no body")
    types = values_of(fields, "Content-Type")
    content_type = media_type(types[0]) if types else ("", {})
    if content_type is None:
        return reading.end(UNKNOWN, "a Content-Type that is no media type")
    kind, params = content_type
    if params is None:
        return reading.end(FAULT, "a Content-Type whose parameters cannot be read")
    charset = params.get("charset")
    if kind == "application/dime":
        record = dime_message(body)
        if record is None:
            return reading.end(FAULT, "DIME framing that cannot be read")
        xml, record_type, tnf = record
        part = media_type(record_type) if tnf == 1 else None
        if part and part[1] is None:
            return reading.end(FAULT, "a record type whose parameters cannot be read")
        charset = part[1].get("charset") if part else None
    elif kind in ("multipart/related", "multipart/form-data"):
        root = mime_message(body, params, reading)
        if root is None:
            return reading.end(FAULT, reading.why)
        xml, part_type = root
        part = media_type(part_type)
        if part is None:
            return reading.end(UNKNOWN, "a part's Content-Type that is no media type")
        if part[1] is None:
            return reading.end(FAULT, "a part's Content-Type whose parameters cannot be read")
        charset = part[1].get("charset")
        if part[0] == "application/soap+xml":
            kind = part[0]
    else:
        xml = body
    # An empty charset names no charset, even where a mark would decide.
    if charset == "":
        return reading.end(FAULT, "an empty charset")
    text = decode_message(xml, charset, reading)
    if text is None:
        return reading.end(FAULT, reading.why)
    sent = re.search(r"<CommandID>(.*?)</CommandID>", text, re.S)
    reading.sent_text = sent and sent.group(1)
    root = parse_xml(text, reading)
    if root is None:
        return reading.end(FAULT, reading.why)
    if root.local != "Envelope" or root.ns not in (SOAP11, SOAP12):
        return reading.end(MISMATCH, "root {%s}%s" % (root.ns, root.local))
    reading.soap_version = 1 if root.ns == SOAP11 else 2
    reading.version_open = bool(reading.may_refuse)
    if (reading.soap_version == 2) != (kind == "application/soap+xml") and kind in ("text/xml",
                                                                               "application/soap+xml"):
        reading.may_refuse = reading.may_refuse or "SOAP %d sent as %s" % (reading.soap_version, kind)
    reading.text = command_id(root, reading)
    if reading.text is None:
        return reading.end(FAULT, reading.why)
    # For the report: the text had XML not normalized its line ends.
    kept = parse_xml(text.replace("\r", CR_KEPT), Reading())
    if kept is not None:
        reading.text_with_cr = (command_id(kept, Reading()) or "").replace(CR_KEPT, "\r")
    return reading.end(JOB)


def read_request(data):
    reading = Reading()
    head = read_head(data, reading)
    if head is None:
        return reading
    method, target, version, fields, body_at = head
    # The service's WSDL is its one resource a GET is served (README: the
    # query is case-insensitive), in either form of the target; a scheme
    # other than http names a resource it need not serve (RFC 9110 7.4).
    reading.wsdl = method == b"GET" and origin_of(target).lower() == "/?wsdl"
    if reading.wsdl and re.match(rb"[A-Za-z][A-Za-z0-9+\-.]*:", target) and not target.lower().startswith(b"http:"):
        reading.wsdl = None
    framing = framing_of(version, fields, reading)
    if framing is None:
        return reading
    if framing[0] == "chunked":
        body = dechunk(data, body_at, reading)
        if body is None:
            return reading.end(BARE, "chunked framing that cannot be read")
    else:
        body = data[body_at:body_at + framing[1]]
        if len(body) < framing[1]:
            return reading.end(BARE, "a body shorter than its Content-Length")
    return read_message(method, fields, body, reading)
