"""Random requests for the differential run: a LogFetchCollection whose
CommandID (and ClientPath) hold random text, in a random encoding, labelled
or not, plain or framed as DIME or MIME, under a head from a grammar of valid
HTTP/1.1 heads with random mutations.

make_request(seed, index) -> (bytes, tags). The same seed and index give the
same bytes; the tags say what was done, for the report only (the reference
reads the bytes alone)."""
import random
import struct

SOAP11 = "http://schemas.xmlsoap.org/soap/envelope/"
SOAP12 = "http://www.w3.org/2003/05/soap-envelope"
ZEL = "http://www.zel.com/zelmaintenance.xsd"

# Encodings: (Python codec, charset labels that iconv and Python both know).
ENCODINGS = {
    "utf-8": ("utf-8", ["UTF-8", "utf-8", "utf8", "UTF8"]),
    "iso-8859-1": ("latin-1", ["ISO-8859-1", "iso-8859-1", "latin1", "ISO_8859-1", "l1"]),
    "windows-1252": ("cp1252", ["windows-1252", "WINDOWS-1252", "cp1252"]),
    "us-ascii": ("ascii", ["US-ASCII", "us-ascii", "ASCII"]),
    "iso-8859-15": ("iso8859-15", ["ISO-8859-15"]),
    "koi8-r": ("koi8-r", ["KOI8-R"]),
    "utf-16le": ("utf-16-le", ["UTF-16LE"]),
    "utf-16be": ("utf-16-be", ["UTF-16BE"]),
    "utf-32le": ("utf-32-le", ["UTF-32LE"]),
    "utf-32be": ("utf-32-be", ["UTF-32BE"]),
}
ENCODING_WEIGHTS = [("utf-8", 45), ("iso-8859-1", 12), ("windows-1252", 7), ("us-ascii", 6),
                    ("iso-8859-15", 2), ("koi8-r", 1), ("utf-16le", 8), ("utf-16be", 6),
                    ("utf-32le", 3), ("utf-32be", 2)]
MARKS = {"utf-8": b"\xef\xbb\xbf", "utf-16le": b"\xff\xfe", "utf-16be": b"\xfe\xff",
         "utf-32le": b"\xff\xfe\x00\x00", "utf-32be": b"\x00\x00\xfe\xff"}
# Labels no reader knows, and texts that are no charset name.
UNKNOWN_CHARSETS = ["x-nonsense", "utf-9", "ISO-8859-99"]
NOT_CHARSETS = ['"utf 8"', '"utf-8/"', '"latin1\\""']

# Characters beyond ASCII worth sending: Latin-1 and C1, windows-1252's
# extras, BMP scripts, the mark, specials, private use, beyond the BMP, and
# the noncharacters XML allows and forbids.
POOLS = [
    [chr(c) for c in range(0xA0, 0x100)],
    [chr(c) for c in range(0x80, 0xA0)] + ["\x7f"],
    list("\u20ac\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u017d\u2018\u2019"
         "\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u017e\u0178"),
    list("\u03b1\u03c9\u0416\u044f\u05d0\u0627\u4e2d\u6587\u3042\uac00"),
    ["\ufeff", "\ufffd", "\u2028", "\u2029", "\u0085", "\u200b", "\ufdd0", "\ue000", "\uf8ff"],
    ["\U0001F600", "\U00010000", "\U0010FFFD", "\U0010FFFF", "\U0002A6D6"],
]
FORBIDDEN_CODE_POINTS = [0, 1, 2, 8, 0xB, 0xC, 0xE, 0x1F, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFE, 0xFFFF,
                         0x1FFFE, 0x110000, 0x7FFFFFFF]
ASCII_TEXT = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_.:/'\"!?*+=()[]{}>@$%^~`|,;"
# Byte sequences that are no valid UTF-8, or are: stray continuation bytes,
# leads that begin nothing, cut sequences, overlong forms, surrogates, values
# beyond U+10FFFF, five- and six-byte forms, marks of other encodings.
UTF8_BYTES = [b"\x80", b"\xbf", b"\xc0", b"\xc1", b"\xf5", b"\xff", b"\xfe", b"\xe9", b"\xe9\xb0",
              b"\xe9\xb0C", b"\xf0\x9f\x98", b"\xc0\x80", b"\xc0\x81", b"\xe0\x80\x80", b"\xf0\x80\x80\x80",
              b"\xed\xa0\x80", b"\xed\xbf\xbf", b"\xf4\x90\x80\x80", b"\xf8\x88\x80\x80\x80",
              b"\xfc\x84\x80\x80\x80\x80", b"\xef\xbb\xbf", b"\xff\xfe", b"\xfe\xff", b"\xc3\xa9",
              b"\xf0\x9f\x98\x80", b"\xc2\x85", b"\xe2\x80\xa8"]


# Pieces of text that XML does not allow, or that a reader must refuse, as
# written, by kind.
BAD_MARKUP = {
    "malformed reference": ["&#;", "&#x;", "&#12a;", "&#x1g;", "&#12", "&# 12;", "&#-1;", "&#+65;", "&#x 41;",
                            "&#99999999999999999999;", "&#x0000000000000041;"],
    "unknown entity": ["&nbsp;", "&foo;", "&eacute;", "&copy;", "&abcdefghij;", "&amp"],
    "CDATA end in text": ["]]>"],
    "nested element": ["<b>x</b>", "<b/>", "<zel:b xmlns:zel='%s'/>" % ZEL],
    "declaration in text": ["<?xml version='1.0' encoding='latin1'?>", "<?xml version=\"1.0\"?>",
                            "<?XML version='1.0'?>", "< ?xml version='1.0'?>"],
    "reserved PI target": ["<?xml?>", "<?XmL x?>", "<?xml\tx?>"],
    "comment with --": ["<!-- a -- b -->", "<!--->", "<!-- x --->", "<!---->"],
    "CDATA look-alike": ["<![x[y]]>", "<![ CDATA[y]]>", "<![CDATA[y]>"],
    "blank after <": ["< b>x</b>", "< !-- c -->", "< ?pi x?>", "<%x%>", "< %x>"],
}

# Tags that name something odd, by the standards or by the service's own
# rules; the report groups disagreements by them.
ODD = set(BAD_MARKUP) | {
    "forbidden reference", "raw control", "forbidden noncharacter", "bare ampersand", "raw bytes",
    "upper-case X reference", "raw UTF-8 bytes", "raw 8-bit byte", "other envelope namespace", "odd declaration",
    "charset of another encoding", "charset no reader knows", "declaration of another encoding",
    "something before the declaration", "something before the root", "something after the root",
    "a second or foreign mark", "base64 part", "no content type", "chunk lines ended by LF", "broken chunks",
    "UTF-16 or UTF-32 label without its mark", "reference in a namespace URI", "extra namespace",
    "ampersand before markup", "processing instruction", "processing instruction in the Body",
    "document type declaration", "a second element after the Envelope", "unused SOAP declaration",
    "unused SOAP declaration as the default", "prefix undeclared", "empty default namespace",
    "envelope URI with a reference", "Header after the Body", "two Bodies", "two Headers",
    "an element of another namespace in the Envelope", "Header in another namespace", "Body in another namespace",
    "attribute", "< in an attribute value", "bad attribute", "folded part header", "two part Content-Types",
    "part cut at its delimiter", "multipart without boundary", "chunk extension",
    "chunk extension outside the grammar", "trailer", "trailer outside the grammar"}


def odd_tags(tags):
    head = {f.__name__.replace("_", " ") for f in HEAD_MUTATIONS}
    return [t for t in tags if t in ODD or t in head or t.startswith(("Transfer-Encoding ", "media type "))]


def weighted(rng, pairs):
    total = sum(w for _, w in pairs)
    pick = rng.uniform(0, total)
    for value, weight in pairs:
        pick -= weight
        if pick <= 0:
            return value
    return pairs[-1][0]


def reference(rng, code):
    """A numeric character reference to `code`, in one of its forms."""
    form = rng.randrange(5)
    zeros = "0" * rng.choice([0, 0, 1, 3, 8])
    if form == 0:
        return "&#%s%d;" % (zeros, code)
    return "&#x%s%s;" % (zeros, ("%x" if form < 3 else "%X") % code)


class Message:
    """An XML message being written in one encoding: text goes through the
    codec (characters it cannot carry as references where references are
    read), raw bytes as they are."""

    def __init__(self, rng, encoding, tags):
        self.rng, self.tags = rng, tags
        self.encoding = encoding
        self.codec = ENCODINGS[encoding][0]
        self.out = bytearray()
        self.entity = None  # declared by a document type declaration

    def fits(self, ch):
        try:
            ch.encode(self.codec)
            return True
        except UnicodeEncodeError:
            return False

    def markup(self, text):
        self.out += text.encode(self.codec)

    def content(self, text):
        """Character data: what the encoding cannot carry goes as references."""
        for ch in text:
            self.out += ch.encode(self.codec) if self.fits(ch) else reference(self.rng, ord(ch)).encode("ascii")

    def raw(self, data):
        self.out += data

    def verbatim_text(self, length):
        """Text for a CDATA section, comment or processing instruction: only
        what the encoding carries; a reference there is text, not read."""
        text = ""
        while len(text) < length:
            r = self.rng.random()
            if r < 0.1:
                # U+0000 more often: it is the one that cuts a text short.
                text += reference(self.rng, self.rng.choice(FORBIDDEN_CODE_POINTS + [0, 0, 0x41, 0x1F600, 0x3C]))
                continue
            ch = self.rng.choice(self.rng.choice(POOLS)) if r < 0.4 else \
                self.rng.choice(ASCII_TEXT.replace("-", "").replace("?", "").replace("]", ""))
            if self.fits(ch):
                text += ch
        return text


def verbatim(rng, message, instruction=False):
    """Writes a CDATA section or a comment, or a processing instruction
    (which SOAP forbids) when asked."""
    r = rng.random()
    if instruction:
        message.markup("<?%s %s?>" % (rng.choice(["pi", "php", "xml-stylesheet", "xmlx", "x"]),
                                      message.verbatim_text(rng.randrange(0, 6))))
        message.tags.add("processing instruction")
    elif r < 0.55:
        message.markup("<![CDATA[%s%s]]>" % (rng.choice(["", "]", "]]", "<a>&amp;"]),
                                            message.verbatim_text(rng.randrange(0, 8))))
        message.tags.add("CDATA")
    else:
        message.markup("<!--%s-->" % message.verbatim_text(rng.randrange(0, 8)))
        message.tags.add("comment")


def text_segment(rng, message, bad):
    """Writes one piece of a text field's content. Pieces a reader must refuse
    or that XML does not allow come only when `bad`."""
    r = rng.random()
    if not bad:
        if r < 0.35:
            message.content("".join(rng.choice(ASCII_TEXT) for _ in range(rng.randrange(1, 12))))
        elif r < 0.45:
            message.markup(rng.choice(["&lt;", "&gt;", "&amp;", "&quot;", "&apos;"]))
        elif r < 0.65:
            message.content("".join(rng.choice(rng.choice(POOLS)) for _ in range(rng.randrange(1, 4))))
        elif r < 0.75:
            code = rng.choice([0x9, 0xA, 0xD, 0x3C, 0x26, 0x41]) if rng.random() < 0.3 else \
                ord(rng.choice(rng.choice(POOLS)))
            message.markup(reference(rng, code))
            message.tags.add("reference")
        elif r < 0.82:
            message.markup(rng.choice([" ", "\t", "\n", "\r\n", "\r", "  \r\n\t"]))
            message.tags.add("line ends")
        elif r < 0.95:
            verbatim(rng, message)
        elif message.encoding == "utf-8":
            valid = [b for b in UTF8_BYTES if valid_utf8(b)]
            message.raw(rng.choice(UTF8_BYTES if rng.random() < 0.8 else valid))
            message.tags.add("raw UTF-8 bytes")
        elif message.encoding in ("iso-8859-1", "windows-1252", "iso-8859-15", "koi8-r"):
            message.raw(bytes([rng.randrange(0x80, 0x100)]))
            message.tags.add("raw 8-bit byte")
        else:
            message.content(rng.choice(rng.choice(POOLS)))
        return
    kind = rng.choice(sorted(BAD_MARKUP) + ["forbidden reference", "raw control", "forbidden noncharacter",
                                            "bare ampersand", "raw bytes", "upper-case X reference",
                                            "processing instruction"])
    message.tags.add(kind)
    if kind == "processing instruction":
        verbatim(rng, message, True)
    elif kind in BAD_MARKUP:
        message.markup(rng.choice(BAD_MARKUP[kind]))
    elif kind == "forbidden reference":
        message.markup(reference(rng, rng.choice(FORBIDDEN_CODE_POINTS)))
    elif kind == "raw control":
        message.content(chr(rng.choice([0, 1, 2, 8, 0xB, 0xC, 0x1B, 0x1F])))
    elif kind == "forbidden noncharacter":
        message.content(rng.choice(["\ufffe", "\uffff"]))
    elif kind == "bare ampersand":
        message.markup(rng.choice(["& ", "&x", "a&b", "&", "&ab"]))
        if rng.random() < 0.5:
            # The runtime takes what follows "&" for an entity's name.
            message.tags.add("ampersand before markup")
            verbatim(rng, message, rng.random() < 0.2)
    elif kind == "raw bytes":
        message.raw(rng.choice([b"\x00", b"\x01", b"\x81", b"\x9d", b"\xff", b"\x00\xd8", b"\xdc\x00\x00\x00",
                                b"\x00\x00\x11\x00"]))
    else:
        message.markup("&#X%X;" % ord(rng.choice(rng.choice(POOLS))))


def valid_utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def text_field(rng, message, unique, bad):
    message.content(unique)
    if message.entity and rng.random() < 0.5:
        # The entity a document type declaration declared.
        message.markup("&%s;" % message.entity)
    count = rng.randrange(0, 6)
    bad_at = rng.randrange(count + 1) if bad else -1
    for i in range(count + 1):
        text_segment(rng, message, i == bad_at)


def between(rng):
    return rng.choice(["", "", "", " ", "\n", "\r\n", "\t", "\n  "])


def attribute_value(rng, message, value, q, tags, at=None):
    """Writes `value` as an attribute value within quotes q; now and then one
    of its characters (that at `at`, if given) as a reference (the same value
    to XML)."""
    if at is None:
        at = rng.randrange(len(value)) if value and rng.random() < 0.02 else -1
    if at >= 0:
        tags.add("reference in a namespace URI")
    message.markup(q)
    for i, ch in enumerate(value):
        if i == at or ch in "<&" + q or not message.fits(ch):
            message.markup(reference(rng, ord(ch)))
        else:
            message.markup(ch)
    message.markup(q)


def namespace_uri(rng, tags):
    """An envelope's namespace: SOAP 1.1 or 1.2 mostly, else another."""
    version = weighted(rng, [(SOAP11, 70), (SOAP12, 25), ("other", 5)])
    if version != "other":
        return version
    tags.add("other envelope namespace")
    return rng.choice(["http://www.w3.org/2099/soap-envelope", "", SOAP11.rstrip("/"), SOAP11.upper(), "urn:x",
                       " " + SOAP11, "http://www.w3.org/\x01/soap-envelope", "http://www.w3.org/\u00e9/soap-envelope",
                       "http://www.w3.org/\ufffe/soap-envelope", "http://www.w3.org/2003/05/soap-envelope\t"])


def extra_namespace(rng, tags):
    """(prefix, URI) of a namespace the message declares and does not use."""
    tags.add("extra namespace")
    uri = rng.choice(["http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/2099/XMLSchema-instance",
                      "http://www.w3.org/2003/05/soap-encoding", "urn:" + "".join(
                          rng.choice(rng.choice(POOLS) + list(ASCII_TEXT)) for _ in range(rng.randrange(1, 8)))])
    return rng.choice(["xsi", "d", "enc", "wsa"]), uri


# Attributes on the request element: some that XML allows, some it does not.
ATTRIBUTES = {
    "attribute": [" a=']]>'", ' a=">"', " a='\"'", ' a="&lt;"', ' a="&#60;"', " a=''"],
    "< in an attribute value": [' a="<"', " a='x<y'", ' a="<b/>"'],
    "bad attribute": [' a="&"', " a=b", ' a="1" a="2"', ' a="&#X41;"', ' a="x', " a", ' ="x"'],
}
# Namespaces an Envelope's child may wrongly be in.
OTHER_ENVELOPE_CHILD = ["http://www.w3.org/2099/soap-envelope", "", ZEL, "urn:x"]


def envelope_child(rng, name, en, uri, default_declared, tags):
    """The start and end tags of a Header or Body, in the Envelope's
    namespace or (rarely) another."""
    if rng.random() < 0.04:
        uri = rng.choice(OTHER_ENVELOPE_CHILD + [SOAP12 if uri == SOAP11 else SOAP11])
        tags.add("%s in another namespace" % name)
        if uri:
            return "<b:%s xmlns:b='%s'>" % (name, uri), "</b:%s>" % name
        if en and not default_declared:
            return "<%s>" % name, "</%s>" % name
        return "<%s xmlns=''>" % name, "</%s>" % name
    return "<%s%s>" % (en, name), "</%s%s>" % (en, name)


def envelope(rng, message, unique, tags):
    """Writes the envelope of a LogFetchCollection request."""
    version = namespace_uri(rng, tags)
    other_version = SOAP12 if version == SOAP11 else SOAP11 if version == SOAP12 else rng.choice([SOAP11, SOAP12])
    e = rng.choice(["SOAP-ENV", "s", "soap", "env", "S"])
    z = rng.choice(["zel", "z", "m", "ns1"])
    default_envelope = rng.random() < 0.08
    q = rng.choice(["'", '"'])
    w = lambda: message.markup(between(rng))
    en = "" if default_envelope else e + ":"
    own = ("xmlns" if default_envelope else "xmlns:" + e, version)
    declarations = [own]
    zel_on_request = rng.random() < 0.3
    if not zel_on_request:
        declarations.append(("xmlns:" + z, ZEL))
    if rng.random() < 0.3:
        declarations.append(("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"))
    if rng.random() < 0.1:
        prefix, uri = extra_namespace(rng, tags)
        if prefix not in (e, z, "xsi"):
            declarations.append(("xmlns:" + prefix, uri))
    rng.shuffle(declarations)
    # The other envelope's namespace declared and not used: the Envelope's
    # own namespace still decides the version.
    default_declared = default_envelope
    unused_on_body = None
    r = rng.random()
    if r < 0.07:
        if not default_envelope and rng.random() < 0.3:
            unused = ("xmlns", other_version)
            default_declared = True
            tags.add("unused SOAP declaration as the default")
        else:
            unused = ("xmlns:" + rng.choice(["x", "v", "soap12", "other"]), other_version)
            tags.add("unused SOAP declaration")
        if rng.random() < 0.2:
            unused_on_body = unused
        elif rng.random() < 0.5:
            declarations.insert(0, unused)
        else:
            declarations.append(unused)
    elif r < 0.09:
        declarations.insert(rng.randrange(len(declarations) + 1), ("xmlns:" + rng.choice(["p", "x"]), ""))
        tags.add("prefix undeclared")
    elif r < 0.1 and not default_envelope:
        declarations.insert(rng.randrange(len(declarations) + 1), ("xmlns", ""))
        tags.add("empty default namespace")
    message.markup("<%sEnvelope" % en)
    for name, uri in declarations:
        message.markup(" %s=" % name)
        if (name, uri) == own and uri.startswith("http://") and rng.random() < 0.03:
            # A reference where XML reads the same URI: "org&#47;soap".
            attribute_value(rng, message, uri, q, tags, uri.index("/", len("http://")))
            tags.add("envelope URI with a reference")
        else:
            attribute_value(rng, message, uri, q, tags)
    message.markup(">")
    w()
    # The Envelope's children: [Header] Body, now and then out of order,
    # doubled, or beside an element of another namespace.
    plan = (["header"] if rng.random() < 0.15 else []) + ["body"]
    r = rng.random()
    if r < 0.015:
        plan = ["body", "header"]
        tags.add("Header after the Body")
    elif r < 0.03:
        plan.insert(rng.choice([plan.index("body"), len(plan)]), "empty body")
        tags.add("two Bodies")
    elif r < 0.04:
        plan = ["header", "header", "body"]
        tags.add("two Headers")
    elif r < 0.055:
        plan.insert(rng.randrange(len(plan) + 1), "foreign")
        tags.add("an element of another namespace in the Envelope")
    for child in plan:
        if child == "header":
            tags.add("header")
            start, end = envelope_child(rng, "Header", en, version, default_declared, tags)
            message.markup(start + rng.choice(
                ["", "<h:x xmlns:h='urn:h'>t</h:x>",
                 "<h:x xmlns:h='urn:h' %smustUnderstand='0'>t</h:x>" % ("" if default_envelope else e + ":")]) + end)
        elif child == "empty body":
            message.markup("<%sBody/>" % en)
        elif child == "foreign":
            message.markup("<f:x xmlns:f='urn:f'>t</f:x>")
        else:
            if rng.random() < 0.1:
                message.markup("<!-- %s -->" % message.verbatim_text(4))
                w()
            tag = envelope_child(rng, "Body", en, version, default_declared, tags)
            body(rng, message, unique, tags, tag, unused_on_body, default_declared, z, q, zel_on_request)
        w()
    message.markup("</%sEnvelope>" % en)
    return version


def body(rng, message, unique, tags, tag, unused, default_declared, z, q, zel_on_request):
    """Writes the Body and its LogFetchCollection request."""
    start, end = tag
    if unused:
        start = start[:-1] + " %s='%s'>" % unused
    message.markup(start)
    w = lambda: message.markup(between(rng))
    w()
    if rng.random() < 0.01:
        verbatim(rng, message, True)
        tags.add("processing instruction in the Body")
        w()
    unbind = " xmlns=''" if default_declared else ""
    message.markup("<%s:LogFetchCollectionRequest%s" % (z, unbind))
    if zel_on_request:
        message.markup(" xmlns:%s=" % z)
        attribute_value(rng, message, ZEL, q, tags)
    if rng.random() < 0.03:
        kind = rng.choice(sorted(ATTRIBUTES))
        message.markup(rng.choice(ATTRIBUTES[kind]))
        tags.add(kind)
    elif rng.random() < 0.01:
        message.markup(" xmlns:p=''")
        tags.add("prefix undeclared")
    message.markup(">")
    w()
    bad_field = rng.choice(["CommandID", "CommandID", "ClientPath"]) if rng.random() < 0.2 else None
    message.markup("<ClientPath>")
    text_field(rng, message, "/p", bad_field == "ClientPath")
    message.markup("</ClientPath>")
    w()
    message.markup("<LogFileName>nosuch.zip</LogFileName>")
    w()
    message.markup("<Status>")
    w()
    message.markup("<CommandID>")
    text_field(rng, message, unique, bad_field == "CommandID")
    message.markup("</CommandID>")
    w()
    message.markup("<ClientIP>1.2.3.4</ClientIP><CommandType>ct_fetchlog</CommandType><CommandStatus>cs_pending"
                   "</CommandStatus><ProgressPercent>0</ProgressPercent><FinishedPhases>0</FinishedPhases>")
    w()
    message.markup("</Status>")
    w()
    message.markup("</%s:LogFetchCollectionRequest>" % z)
    w()
    message.markup(end)


def declaration(rng, label, tags):
    """An XML declaration: XML 1.0's, or (rarely) one it does not allow."""
    q = rng.choice(["'", '"'])
    text = "<?xml version=%s1.0%s" % (q, q)
    if label:
        text += "%sencoding%s%s%s%s" % (rng.choice([" ", "  ", "\n"]), rng.choice(["=", " = "]), q, label, q)
    if rng.random() < 0.15:
        text += " standalone=%s%s%s" % (q, rng.choice(["yes", "no"]), q)
    text += rng.choice(["?>", "?>", " ?>"])
    if rng.random() < 0.06:
        tags.add("odd declaration")
        text = rng.choice([
            text.replace("version=%s1.0%s" % (q, q), ""),
            text.replace("1.0", "2.0"),
            text.replace(" encoding", "encoding") if label else text.replace("?>", " standalone='maybe'?>"),
            text.replace("encoding", "xencoding") if label else text.replace("<?xml", "<?xml  "),
            text.replace("<?xml", "<?XML"),
        ])
    return text


def body_of(rng, unique, tags):
    """(the XML message's bytes, its media type's charset parameter or None,
    its SOAP namespace)."""
    encoding = weighted(rng, ENCODING_WEIGHTS)
    tags.add("encoding " + encoding)
    label = lambda: rng.choice(ENCODINGS[encoding][1])
    message = Message(rng, encoding, tags)
    wide = encoding.startswith(("utf-16", "utf-32"))
    mark = encoding in MARKS and rng.random() < (0.6 if wide else 0.15)
    if mark:
        tags.add("mark")
    charset = None
    r = rng.random()
    if r < 0.55 or (wide and not mark and r < 0.9):
        charset = label()
        if wide or (mark and encoding == "utf-8"):
            # UTF-16 and UTF-32 alone say big-endian without a mark.
            charset = rng.choice([charset, encoding[:6].upper()])
    elif r < 0.61:
        charset = rng.choice([l for e, (_, ls) in ENCODINGS.items() if e != encoding for l in ls])
        tags.add("charset of another encoding")
    elif r < 0.64:
        charset = rng.choice(UNKNOWN_CHARSETS + NOT_CHARSETS)
        tags.add("charset no reader knows")
    if charset is not None:
        tags.add("charset")
        if wide and not mark and charset.upper() in ("UTF-16", "UTF-32"):
            tags.add("UTF-16 or UTF-32 label without its mark")
    r = rng.random()
    declared = None
    if r < 0.35 or (wide and not mark and charset is None):
        declared = label()
    elif r < 0.4:
        declared = rng.choice([l for e, (_, ls) in ENCODINGS.items() if e != encoding for l in ls])
        tags.add("declaration of another encoding")
    if r < 0.6:
        if rng.random() < 0.04:
            message.markup(rng.choice([" ", "\n", "\ufeff"]) if message.fits("\ufeff") else " ")
            tags.add("something before the declaration")
        message.markup(declaration(rng, declared, tags))
        tags.add("declaration")
    if rng.random() < 0.03:
        message.markup(rng.choice(["\ufeff", "x", "<!-- c -->", "<?pi x?>", "\n"]) if message.fits("\ufeff") else "x")
        tags.add("something before the root")
    if rng.random() < 0.015:
        doctype = rng.choice(["<!DOCTYPE Envelope>", "<!DOCTYPE x SYSTEM 'x.dtd'>", "<!DOCTYPE x [<!ENTITY e 'v'>]>",
                              "<!DOCTYPE x [<!ELEMENT x ANY>]>"])
        message.markup(doctype + between(rng))
        message.entity = "e" if "ENTITY" in doctype else None
        tags.add("document type declaration")
    version = envelope(rng, message, unique, tags)
    if rng.random() < 0.03:
        message.markup(rng.choice(["\n", "<!-- c -->", "x", "<a/>", "<?pi x?>", "\ufeff"])
                       if message.fits("\ufeff") else "x")
        tags.add("something after the root")
    elif rng.random() < 0.01:
        message.markup(between(rng) + rng.choice(["<a/>", "<x:Envelope xmlns:x='%s'/>" % SOAP11, "<b>t</b>"]))
        tags.add("a second element after the Envelope")
    data = (MARKS[encoding] if mark else b"") + bytes(message.out)
    if rng.random() < 0.02:
        # A mark of another encoding where the message begins.
        data = rng.choice(list(MARKS.values())) + data
        tags.add("a second or foreign mark")
    return data, charset, version


def media(rng, kind, charset, quote, tags):
    """A media type with its charset; now and then its parameter list in a
    form RFC 9110 reads (empty elements, other parameters, escapes) or does
    not (a bare token, blanks around "=", an open quote), or an empty
    charset."""
    params = []
    if charset is not None:
        if quote and not charset.startswith('"'):
            charset = '"%s"' % charset
        params.append("charset=" + charset)
    separators = ["; "] * (len(params) + 1)
    if rng.random() < 0.12:
        form = rng.choice(["empty elements", "another parameter", "escapes in a quoted value", "a bare token",
                           "blanks around =", "an open quote", "an empty charset"])
        tags.add("media type parameters: " + form)
        at = rng.randrange(len(params) + 1)
        if form == "empty elements":
            separators = [rng.choice([";; ", "; ;", ";", " ;", ";\t", " ; ; "]) for _ in separators]
            if rng.random() < 0.5:
                params.append("")
        elif form == "another parameter":
            params.insert(at, rng.choice(['action="urn:x"', 'q="a;b"', "x=y", 'x="a\\"b"', "x=\"\""]))
        elif form == "escapes in a quoted value":
            if params and not charset.startswith('"'):
                i = rng.randrange(len(charset))
                params[0] = 'charset="%s\\%s"' % (charset[:i], charset[i:])
            else:
                params.insert(at, 'x="\\a\\\\"')
        elif form == "a bare token":
            params.insert(at, rng.choice(["x", "charset", "utf-8"]))
        elif form == "blanks around =":
            params = [p.replace("=", rng.choice([" =", "= ", " = "]), 1) for p in params] or ["x = y"]
        elif form == "an open quote":
            params.insert(at, rng.choice(['x="a', 'charset="utf-8']))
        else:
            params = [rng.choice(['charset=""', "charset="])] + params[1:]
        separators = separators + ["; "] * len(params)
    return kind + "".join(separators[i] + p for i, p in enumerate(params))


def dime(rng, xml, record_type, tnf):
    """The message as the first record of a DIME message, maybe in chunks,
    with an attachment after it now and then."""
    pad = lambda b: b + b"\0" * (-len(b) % 4)
    pieces = [xml]
    if rng.random() < 0.4 and len(xml) > 2:
        cuts = sorted(rng.sample(range(1, len(xml)), min(len(xml) - 1, rng.randrange(1, 4))))
        pieces = [xml[a:b] for a, b in zip([0] + cuts, cuts + [len(xml)])]
    out = bytearray()
    attachment = rng.random() < 0.2
    for i, piece in enumerate(pieces):
        first, last = i == 0, i == len(pieces) - 1
        flags = 0x08 | (0x04 if first else 0) | (0x02 if last and not attachment else 0) | (0 if last else 0x01)
        rtype = record_type.encode() if first else b""
        out += struct.pack(">BBHHHI", flags, (tnf if first else 0) << 4, 0, 0, len(rtype), len(piece))
        out += pad(rtype) + pad(piece)
    if attachment:
        out += struct.pack(">BBHHHI", 0x08 | 0x02, 0x10, 0, 0, 15, 3) + pad(b"application/zip") + pad(b"abc")
    return bytes(out)


def mime(rng, xml, part_type, tags):
    """(body, Content-Type) of a multipart/related message whose root part
    holds the message."""
    boundary = rng.choice(["B", "MIME_boundary", "----=_Part_0_1", "uuid:0c9e-41"])
    quoted = '"%s"' % boundary if rng.random() < 0.5 or not all(c.isalnum() or c in "_-" for c in boundary) \
        else boundary
    cid = rng.choice(["<soap>", "<root.message@cxf.apache.org>", "<0.urn:uuid:1>"])
    head = "Content-Type: %s\r\n" % part_type
    if rng.random() < 0.06:
        # Folded as RFC 5322 allows: the line goes on after CRLF and a blank.
        fold = "\r\n" + rng.choice([" ", "\t", "  "])
        head = head.replace("; ", ";" + fold, 1) if "; " in head else head.replace(": ", ":" + fold, 1)
        tags.add("folded part header")
    if rng.random() < 0.03:
        other_type = "Content-Type: %s\r\n" % rng.choice([part_type, "text/plain", "text/xml; charset=iso-8859-1"])
        head = other_type + head if rng.random() < 0.5 else head + other_type
        tags.add("two part Content-Types")
    if rng.random() < 0.5:
        head += "Content-Transfer-Encoding: %s\r\n" % rng.choice(["binary", "8bit"])
    if rng.random() < 0.05:
        tags.add("base64 part")
        import base64
        head += "Content-Transfer-Encoding: base64\r\n"
        xml = base64.encodebytes(xml).replace(b"\n", b"\r\n")
    if rng.random() < 0.02:
        head += "Content-ID:\r\n %s\r\n" % cid
        tags.add("folded part header")
    else:
        head += "Content-ID: %s\r\n" % cid
    if rng.random() < 0.03:
        # A delimiter inside the message: the root part ends there, and what
        # follows is another part's.
        at = xml.find(b"<CommandID>")
        at = at + len(b"<CommandID>") + rng.randrange(4) if at >= 0 and rng.random() < 0.7 else \
            rng.randrange(len(xml) + 1)
        xml = xml[:at] + b"\r\n--%s\r\nContent-Type: text/plain\r\n\r\n" % boundary.encode() + xml[at:]
        tags.add("part cut at its delimiter")
    root = b"--%s\r\n%s\r\n%s\r\n" % (boundary.encode(), head.encode(), xml)
    other = b"--%s\r\nContent-Type: application/zip\r\nContent-ID: <zip>\r\n\r\nzip\r\n" % boundary.encode()
    start = ""
    parts = [root]
    if rng.random() < 0.3:
        tags.add("MIME root not first")
        parts = [other, root]
        start = '; start="%s"' % cid
    elif rng.random() < 0.3:
        parts = [root, other]
        start = '; start="%s"' % cid if rng.random() < 0.5 else ""
    preamble = b"" if rng.random() < 0.7 else b"preamble\r\n"
    body = preamble + b"".join(parts) + b"--%s--\r\n" % boundary.encode()
    kind = rng.choice(["multipart/related", "multipart/related", "Multipart/Related", "multipart/form-data"])
    soap12 = part_type.startswith("application/soap+xml")
    boundary_parameter = "; boundary=" + quoted
    if rng.random() < 0.02:
        boundary_parameter = rng.choice(["", '; boundary=""'])
        tags.add("multipart without boundary")
    content_type = '%s; type="%s"%s%s' % (kind, "application/soap+xml" if soap12 else "text/xml",
                                          boundary_parameter, start)
    if rng.random() < 0.03:
        content_type = content_type.replace("; ", rng.choice([";; ", "; ; ", " ;"]), 1)
        tags.add("media type parameters: empty elements")
    return body, content_type


def framed(rng, xml, charset, version, tags):
    """(body, Content-Type) of the message: plain, DIME or MIME."""
    kind = "application/soap+xml" if version == SOAP12 else "text/xml"
    if rng.random() < 0.07:
        kind = rng.choice(["text/xml", "application/soap+xml", "application/xml", "text/plain"])
        tags.add("media type %s" % kind)
    quote = rng.random() < 0.2
    r = rng.random()
    if r < 0.12:
        tags.add("DIME")
        if charset is not None or rng.random() < 0.3:
            return dime(rng, xml, media(rng, kind, charset, quote, tags), 1), "application/dime"
        return dime(rng, xml, version or SOAP11, 2), "application/dime"
    if r < 0.25:
        tags.add("MIME")
        return mime(rng, xml, media(rng, kind, charset, quote, tags), tags)
    if rng.random() < 0.03:
        tags.add("no content type")
        return xml, None
    return xml, media(rng, kind, charset, quote, tags)


# ---------------------------------------------------------------- the head

class Head:
    def __init__(self):
        self.prefix = b""
        self.method, self.target, self.version = b"POST", b"/", b"HTTP/1.1"
        self.fields = []  # [name, separator after the colon, value]
        self.eol = b"\r\n"
        self.request_line = None  # when set, written as it is
        self.extra_lines = []     # (after field index, raw line)

    def field(self, name):
        return next((f for f in self.fields if f[0].lower() == name.lower().encode()), None)

    def bytes(self):
        line = self.request_line or b"%s %s %s" % (self.method, self.target, self.version)
        lines = [line]
        for i, (name, separator, value) in enumerate(self.fields):
            lines.append(name + b":" + separator + value)
            lines += [raw for at, raw in self.extra_lines if at == i]
        lines += [raw for at, raw in self.extra_lines if at >= len(self.fields)]
        return self.prefix + b"".join(l + self.eol for l in lines) + self.eol


# Chunk extensions and trailer lines that RFC 9112's grammar allows, and
# some it does not.
CHUNK_EXTENSIONS = [b";a=b", b';q="x;y"', b"; a = b", b";a", b";a=b;c", b';a="\\""', b';a="\xe9"', b"\t;a=b"]
BAD_CHUNK_EXTENSIONS = [b";=", b";", b";=b", b";a=", b';a="x', b";a\rb", b";\0", b";a=b c", b';a="\x01"', b";a=\xe9",
                        b"\r;a=b"]
TRAILERS = [b"X-Trailer: t", b"X:", b"X: a\tb", b"X:  y  ", b"X: a\r\nY: b", b"X: \xe9"]
BAD_TRAILERS = [b"Garbage", b"X: a\0b", b"X : y", b" folded", b"X: a\rb", b"\0X: y", b"X\x01: y", b": x"]


def chunked(rng, body, tags):
    """The body in random chunks (RFC 9112 7.1), with extensions and a
    trailer now and then."""
    out, pos = bytearray(), 0
    eol = b"\n" if rng.random() < 0.05 else b"\r\n"
    if eol == b"\n":
        tags.add("chunk lines ended by LF")
    bad_extension = rng.random() < 0.04
    while pos < len(body):
        size = min(len(body) - pos, rng.choice([1, 2, 7, 50, 300, 4096]))
        ext = rng.choice(CHUNK_EXTENSIONS) if rng.random() < 0.12 else b""
        if ext:
            tags.add("chunk extension")
        if bad_extension and rng.random() < 0.3:
            ext = rng.choice(BAD_CHUNK_EXTENSIONS)
            tags.add("chunk extension outside the grammar")
        digits = b"%x" % size if rng.random() < 0.9 else b"%04X" % size
        out += digits + ext + eol + body[pos:pos + size] + eol
        pos += size
    out += b"0"
    if bad_extension and rng.random() < 0.2:
        out += rng.choice(BAD_CHUNK_EXTENSIONS)
        tags.add("chunk extension outside the grammar")
    out += eol
    if rng.random() < 0.12:
        out += rng.choice(TRAILERS).replace(b"\r\n", eol) + eol
        tags.add("trailer")
    if rng.random() < 0.04:
        out += rng.choice(BAD_TRAILERS) + eol
        tags.add("trailer outside the grammar")
    out += eol
    if rng.random() < 0.04:
        tags.add("broken chunks")
        out = rng.choice([out.replace(b"\r\n", b"\r\nx", 1), b"0x" + out, b"g\r\n" + out,
                          out[:len(out) // 2], b" " + out])
    return bytes(out)


HEAD_MUTATIONS = []


def mutation(function):
    HEAD_MUTATIONS.append(function)
    return function


def random_field(head, rng, line):
    head.extra_lines.append((rng.randrange(len(head.fields) + 1), line))


@mutation
def control_before_method(head, rng):
    head.prefix = rng.choice([b"\t", b"\x01", b"\x0b", b" ", b"\x00", b"\x7f", b"\x0c"])


@mutation
def empty_lines_ahead(head, rng):
    head.prefix = rng.choice([b"\r\n", b"\n", b"\r\n\r\n", b"\r"])


@mutation
def bare_cr(head, rng):
    random_field(head, rng, rng.choice([b"\r:", b"X: a\rb", b"X\r: y", b"X: y\r"]))


@mutation
def nul(head, rng):
    random_field(head, rng, rng.choice([b"\0X: y", b"X: a\0b", b"X\0: y"]))


@mutation
def control_in_value(head, rng):
    random_field(head, rng, b"X: a%sb" % bytes([rng.choice([1, 0x0b, 0x1b, 0x7f])]))


@mutation
def allowed_value_bytes(head, rng):
    random_field(head, rng, rng.choice([b"X-Name: caf\xe9", b"X: a\tb", b"X:", b"X: \"q\"", b"X:  y  "]))


@mutation
def blank_before_colon(head, rng):
    f = rng.choice(head.fields)
    f[0] += rng.choice([b" ", b"\t"])


@mutation
def underscore_name(head, rng):
    name = rng.choice([b"Content_Type", b"Content_Length", b"Transfer_Encoding", b"X_Foo", b"SOAP_Action",
                       b"content_length"])
    f = head.field(name.replace(b"_", b"-").decode())
    if f and rng.random() < 0.5:
        f[0] = name
    else:
        value = {b"Content_Type": b"multipart/related; boundary=B", b"Content_Length": b"5",
                 b"Transfer_Encoding": b"chunked", b"content_length": b"0"}.get(name, b"x")
        random_field(head, rng, name + b": " + value)


@mutation
def folded(head, rng):
    head.extra_lines.append((rng.randrange(len(head.fields)), rng.choice([b" folded", b"\tmore"])))


@mutation
def duplicate(head, rng):
    name = rng.choice(["Content-Type", "Content-Length", "Host", "Transfer-Encoding"])
    f = head.field(name)
    if f is None:
        return
    other = {"Content-Type": b"text/xml; charset=ISO-8859-1", "Host": b"other", "Transfer-Encoding": b"chunked",
             "Content-Length": f[2] + b"0"}[name]
    value = f[2] if rng.random() < 0.5 else other
    random_field(head, rng, f[0] + b": " + value)


@mutation
def no_host(head, rng):
    head.fields = [f for f in head.fields if f[0].lower() != b"host"]


@mutation
def odd_host(head, rng):
    f = head.field("Host")
    if f:
        f[2] = rng.choice([b"a b", b"x/y", b"@", b"[::1", b"", b"[::1]:8070", b"127.0.0.1:80a", b"h\xe9",
                           b"x:", b"a@b"])


# Host literals: IPv6 and IPvFuture that RFC 3986 allows, and some no IP
# literal.
IP_LITERALS = [b"[::1]", b"[::1]:8070", b"[2001:db8::1]", b"[::ffff:127.0.0.1]:8070", b"[1:2:3:4:5:6:7:8]", b"[::]",
               b"[v1.x]", b"[v7.a:b]:80", b"[::ABCD]", b"[1:2:3:4:5:6:7::]"]
BAD_IP_LITERALS = [b"[:::]", b"[1:2:3:4:5:6:7:8:9:0]", b"[127.0.0.1]", b"[::1%eth0]", b"[]", b"[v1.]", b"[::g]",
                   b"[1::2::3]", b"[::1.2.3.256]", b"[::01.2.3.4]", b"[12345::1]", b"[v.x]", b"[::1]]", b"[::1]:x"]


@mutation
def host_ip_literal(head, rng):
    f = head.field("Host")
    if f:
        f[2] = rng.choice(IP_LITERALS + BAD_IP_LITERALS)


@mutation
def absolute_target(head, rng):
    """An absolute-form target (RFC 9112 3.2.2), served as its origin form;
    a GET of the WSDL in either form."""
    authority = rng.choice([b"127.0.0.1:8070", b"localhost", b"x"] + IP_LITERALS + BAD_IP_LITERALS[:3])
    path = rng.choice([b"/", b"/?wsdl", b"/?WSDL", b"", b"?wsdl", b"/x"])
    head.target = rng.choice([b"http://", b"HTTP://", b"https://"]) + authority + path
    if rng.random() < 0.2:
        head.target = path if path.startswith(b"/") else b"/" + path
    if rng.random() < 0.6:
        head.method = b"GET"


@mutation
def odd_target(head, rng):
    head.target = rng.choice([b"100", b"200", b"*", b"http://127.0.0.1:8070/", b"http://[::1]:8070/x",
                              b"/?wsdl", b"//x", b"/a/../b", b"/%41", b"/%zz", b"/\xe9", b"/#f", b"x",
                              b"127.0.0.1:8070", b"http://x:abc/", b"/a?b?c", b"HTTP://X/", b"/a[1]",
                              b"localhost:8070", b"urn:x", b"/\"q\"", b"/a|b", b"/ok?a=%20"])


@mutation
def odd_version(head, rng):
    head.version = rng.choice([b"HTTP/1.0", b"HTTP/1.2", b"HTTP/2.0", b"http/1.1", b"HTTP/1.10", b"HTTP/1",
                               b"HTTP/0.9", b"HTTP/1.1 ", b"HTTP/11", b"HTTP/1.x", b"HTTP/3.0"])


@mutation
def odd_method(head, rng):
    head.method = rng.choice([b"post", b"GET", b"PUT", b"PATCH", b"POST\x00", b"PO ST", b"POS", b"OPTIONS",
                              b"P@ST"])


@mutation
def request_line_blanks(head, rng):
    head.request_line = rng.choice([b"POST  / HTTP/1.1", b"POST / HTTP/1.1 ", b"POST\t/\tHTTP/1.1",
                                    b" POST / HTTP/1.1", b"POST /  HTTP/1.1", b"POST / HTTP/1.1\x0b"])


@mutation
def expect(head, rng):
    random_field(head, rng, b"Expect: " + rng.choice([b"100-continue", b"100-Continue", b"something"]))


@mutation
def name_case(head, rng):
    how = rng.choice([bytes.lower, bytes.upper, lambda n: bytes(c ^ 0x20 if 0x41 <= c & ~0x20 <= 0x5a else c
                                                               for c in n)])
    for f in head.fields:
        f[0] = how(f[0])


@mutation
def line_feeds_alone(head, rng):
    head.eol = b"\n"


@mutation
def no_colon(head, rng):
    random_field(head, rng, rng.choice([b"Garbage", b": x", b"X@Y: z", b"Con tent: x", b"X(y): z",
                                        b"\xe9: x", b"X=Y"]))


@mutation
def content_length_forms(head, rng):
    f = head.field("Content-Length")
    if f:
        f[2] = rng.choice([b"0" + f[2], b"+" + f[2], f[2] + b", " + f[2], f[2] + b" ", b"-1", b"0x10",
                           f[2] + b"5", f[2] + b".0", b"1e3"])


def transfer_mutation(head, rng, tags):
    """Mutations of a chunked head's framing fields."""
    f = head.field("Transfer-Encoding")
    if f is None:
        return
    kind = rng.choice(["with Content-Length", "identity", "two lines", "list", "HTTP/1.0", "case",
                       "empty elements", "an empty line"])
    tags.add("Transfer-Encoding " + kind)
    if kind == "with Content-Length":
        head.fields.append([b"Content-Length", b" ", b"5"])
    elif kind == "identity":
        f[2] = b"identity"
    elif kind == "two lines":
        head.fields.append([b"Transfer-Encoding", b" ", rng.choice([b"chunked", b"gzip"])])
    elif kind == "list":
        f[2] = rng.choice([b"chunked, chunked", b"gzip, chunked", b"chunked, identity", b"identity, chunked",
                           b",chunked"])
    elif kind == "HTTP/1.0":
        head.version = b"HTTP/1.0"
    elif kind == "empty elements":
        f[2] = rng.choice([b"chunked,", b", chunked", b"chunked , ,", b",,chunked", b" ,chunked"])
    elif kind == "an empty line":
        head.fields.insert(rng.randrange(len(head.fields) + 1), [b"Transfer-Encoding", b" ", rng.choice([b"", b","])])
    else:
        f[2] = rng.choice([b"Chunked", b"CHUNKED", b" chunked"])


def transfer_beside_length(head, rng, tags):
    """A Transfer-Encoding beside the Content-Length of a body that is not
    chunked: empty, or a coding that is not chunked."""
    value = rng.choice([b"", b"", b",", b" , ", b"identity", b"gzip"])
    head.fields.insert(rng.randrange(len(head.fields) + 1), [b"Transfer-Encoding", b" ", value])
    if rng.random() < 0.2:
        head.fields = [f for f in head.fields if f[0] != b"Content-Length"]
    tags.add("Transfer-Encoding %s beside Content-Length" % ("empty" if value.strip(b" ,") == b"" else "not chunked"))


def head_of(rng, body, content_type, tags):
    """(head bytes, framed body)."""
    head = Head()
    is_chunked = rng.random() < 0.2
    fields = [[b"Host", b" ", rng.choice([b"127.0.0.1:8070", b"localhost", b"x", b"[::1]:8070", b"svc.example"])]]
    if content_type is not None:
        fields.append([b"Content-Type", b" ", content_type.encode("latin-1")])
    if is_chunked:
        tags.add("chunked")
        fields.append([b"Transfer-Encoding", b" ", b"chunked"])
        body = chunked(rng, body, tags)
    else:
        fields.append([b"Content-Length", b" ", b"%d" % len(body)])
    for name, value in [(b"SOAPAction", b'""'), (b"Connection", b"close"), (b"User-Agent", b"differential/1.0"),
                        (b"Accept", b"text/xml, */*")]:
        if rng.random() < 0.4:
            fields.append([name, b" ", value])
    rng.shuffle(fields)
    for f in fields:
        f[1] = rng.choice([b" ", b" ", b" ", b"", b"\t", b"  "])
        if rng.random() < 0.05:
            f[2] += rng.choice([b" ", b"\t"])
    head.fields = fields
    if rng.random() < 0.3:
        for _ in range(rng.choice([1, 1, 1, 2, 3])):
            mutate = rng.choice(HEAD_MUTATIONS)
            tags.add(mutate.__name__.replace("_", " "))
            mutate(head, rng)
    if is_chunked and rng.random() < 0.25:
        transfer_mutation(head, rng, tags)
    elif not is_chunked and rng.random() < 0.02:
        transfer_beside_length(head, rng, tags)
    return head.bytes(), body


def make_request(seed, index):
    rng = random.Random("%s/%d" % (seed, index))
    tags = set()
    unique = "q%d-" % index
    xml, charset, version = body_of(rng, unique, tags)
    body, content_type = framed(rng, xml, charset, version, tags)
    head, body = head_of(rng, body, content_type, tags)
    return head + body, sorted(tags)
