"""What the trust prompt shows of a server's certificate, read from its DER bytes by a small
reader of the few X.509 fields needed (subject, issuer, validity): the Core's interpreter has
no certificate library, and ssl gives no details of a certificate that did not verify."""

NAMES = {"2.5.4.3": "CN", "2.5.4.6": "C", "2.5.4.7": "L", "2.5.4.8": "ST", "2.5.4.10": "O", "2.5.4.11": "OU",
         "1.2.840.113549.1.9.1": "emailAddress"}


class CertificateError(ValueError):
    pass


def _item(data, at):
    """(tag, start of content, end of content) of the DER item at `at`."""
    if at + 2 > len(data):
        raise CertificateError("cut short")
    tag, length = data[at], data[at + 1]
    at += 2
    if length & 0x80:
        count = length & 0x7F
        if not 0 < count <= 4 or at + count > len(data):
            raise CertificateError("bad length")
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    if at + length > len(data):
        raise CertificateError("cut short")
    return tag, at, at + length


def _children(data, start, end):
    found = []
    while start < end:
        tag, begin, stop = _item(data, start)
        found.append((tag, begin, stop))
        start = stop
    return found


def _oid(raw):
    first = raw[0]
    parts = [str(min(first // 40, 2)), str(first - 40 * min(first // 40, 2))]
    value = 0
    for byte in raw[1:]:
        value = value << 7 | byte & 0x7F
        if not byte & 0x80:
            parts.append(str(value))
            value = 0
    return ".".join(parts)


def _text(tag, raw):
    if tag == 0x1E:
        return raw.decode("utf-16-be", "replace")
    return raw.decode("utf-8" if tag == 0x0C else "latin-1", "replace")


def _name(data, start, end):
    parts = []
    for _, set_start, set_end in _children(data, start, end):
        for _, pair_start, pair_end in _children(data, set_start, set_end):
            (_, oid_start, oid_end), (value_tag, value_start, value_end) = _children(data, pair_start, pair_end)[:2]
            oid = _oid(data[oid_start:oid_end])
            value = "".join(c for c in _text(value_tag, data[value_start:value_end]) if c.isprintable())
            parts.append("%s=%s" % (NAMES.get(oid, oid), value))
    return ", ".join(reversed(parts))


def _time(tag, raw):
    text = raw.decode("ascii", "replace").rstrip("Z")
    if tag == 0x17:
        year = int(text[:2])
        text = str(1900 + year if year >= 50 else 2000 + year) + text[2:]
    return "%s-%s-%s %s:%s UTC" % (text[:4], text[4:6], text[6:8], text[8:10], text[10:12])


def describe(der):
    """{"subject", "issuer", "notBefore", "notAfter"} of a certificate; CertificateError when
    the bytes are not one."""
    try:
        _, cert_start, cert_end = _item(der, 0)
        _, tbs_start, tbs_end = _children(der, cert_start, cert_end)[0]
        fields = _children(der, tbs_start, tbs_end)
        if fields and fields[0][0] == 0xA0:
            fields = fields[1:]
        issuer, validity, subject = fields[2], fields[3], fields[4]
        (before_tag, before_start, before_end), (after_tag, after_start, after_end) = \
            _children(der, validity[1], validity[2])[:2]
        return {"subject": _name(der, subject[1], subject[2]), "issuer": _name(der, issuer[1], issuer[2]),
                "notBefore": _time(before_tag, der[before_start:before_end]),
                "notAfter": _time(after_tag, der[after_start:after_end])}
    except (IndexError, ValueError) as error:
        raise CertificateError("not a certificate: %s" % error) from None
