"""Finding an address's servers: the autoconfig document of the domain (autoconfig.<domain>, then
the domain's .well-known address, over verified HTTPS), then the SRV records of RFC 6186 and
RFC 8314, then common host names on the usual ports. Only TLS and STARTTLS are taken; what is
found is a proposal, which the login check (setup.py) confirms before anything is saved.

Settings (<data directory>/Accounts/discovery.json, optional): "dnsServer" ("host:port", the
server SRV lookups ask instead of the system's first nameserver) and "caFile" (CAs trusted for
the autoconfig documents besides the system's, for a network with a private CA)."""
import os
import random
import socket
import ssl
import struct
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ElementTree

from . import atomic

SETTINGS = "discovery.json"
DOCUMENT_LIMIT = 256 * 1024
HTTP_TIMEOUT = 8
DNS_TIMEOUT = 3
PROBE_TIMEOUT = 3
# (SRV service, kind, security) in the order they are preferred.
SERVICES = (("_imaps._tcp", "imap", "tls"), ("_imap._tcp", "imap", "starttls"),
            ("_submissions._tcp", "smtp", "tls"), ("_submission._tcp", "smtp", "starttls"))
# Host name prefixes and (port, security) tried when nothing else is found.
GUESSES = {"imap": (("imap.", "mail.", ""), ((993, "tls"), (143, "starttls"))),
           "smtp": (("smtp.", "mail.", ""), ((465, "tls"), (587, "starttls")))}
SRV_TYPE = 33


class DiscoveryError(Exception):
    pass


def load_settings(directory):
    stored = atomic.read_json(os.path.join(directory, SETTINGS), {}) if directory else {}
    return stored if isinstance(stored, dict) else {}


def domain_of(address):
    domain = address.rpartition("@")[2].strip().lower().rstrip(".")
    if not domain or len(domain) > 253 or not all(part and len(part) < 64 and all(
            c.isalnum() or c == "-" for c in part) for part in domain.split(".")):
        raise DiscoveryError("%s has no domain to look up." % address)
    return domain


# Autoconfig.
def _fill(template, address):
    local = address.partition("@")[0]
    return (template or "%EMAILADDRESS%").replace("%EMAILADDRESS%", address).replace("%EMAILLOCALPART%", local) \
        .replace("%EMAILDOMAIN%", address.rpartition("@")[2])


def parse_autoconfig(text, address):
    """{"imap": {host, port, security}, "smtp": {...}, "user"} of a config-v1.1 document, or
    None when it names no IMAP or no SMTP server over TLS or STARTTLS."""
    try:
        root = ElementTree.fromstring(text)
    except ElementTree.ParseError:
        return None
    found = {}
    for kind, tag in (("imap", "incomingServer"), ("smtp", "outgoingServer")):
        for server in root.iter(tag):
            if server.get("type") != kind:
                continue
            security = {"SSL": "tls", "STARTTLS": "starttls"}.get((server.findtext("socketType") or "").strip())
            host = (server.findtext("hostname") or "").strip()
            try:
                port = int((server.findtext("port") or "").strip())
            except ValueError:
                continue
            if security and host and 0 < port < 65536:
                found[kind] = {"host": _fill(host, address), "port": port, "security": security}
                if kind == "imap":
                    found["user"] = _fill((server.findtext("username") or "").strip(), address)
                break
    return found if "imap" in found and "smtp" in found else None


def autoconfig(address, settings):
    domain = domain_of(address)
    context = ssl.create_default_context()
    if settings.get("caFile"):
        context.load_verify_locations(cafile=settings["caFile"])
    query = urllib.parse.urlencode({"emailaddress": address})
    for url in ("https://autoconfig.%s/mail/config-v1.1.xml?%s" % (domain, query),
                "https://%s/.well-known/autoconfig/mail/config-v1.1.xml?%s" % (domain, query)):
        try:
            with urllib.request.urlopen(url, timeout=HTTP_TIMEOUT, context=context) as answer:
                text = answer.read(DOCUMENT_LIMIT + 1)
        except (urllib.error.URLError, OSError, ValueError):
            continue
        if len(text) > DOCUMENT_LIMIT:
            continue
        found = parse_autoconfig(text, address)
        if found:
            return dict(found, source="autoconfig", url=url.split("?")[0])
    return None


# SRV records.
def _nameserver(settings):
    given = settings.get("dnsServer")
    if isinstance(given, str) and given:
        host, _, port = given.rpartition(":") if given.count(":") == 1 else (given, "", "53")
        return host, int(port or 53)
    try:
        with open("/etc/resolv.conf") as stream:
            for line in stream:
                parts = line.split()
                if len(parts) >= 2 and parts[0] == "nameserver":
                    return parts[1], 53
    except OSError:
        pass
    return None


def _name_bytes(name):
    return b"".join(bytes([len(label)]) + label.encode("ascii") for label in name.rstrip(".").split(".")) + b"\0"


def _read_name(data, at, depth=0):
    labels = []
    while True:
        if at >= len(data) or depth > 20:
            raise DiscoveryError("a DNS answer is malformed")
        length = data[at]
        if length & 0xC0 == 0xC0:
            pointer = struct.unpack("!H", data[at:at + 2])[0] & 0x3FFF
            labels.append(_read_name(data, pointer, depth + 1)[0])
            return ".".join(label for label in labels if label), at + 2
        if length == 0:
            return ".".join(labels), at + 1
        labels.append(data[at + 1:at + 1 + length].decode("ascii", "replace"))
        at += 1 + length


def srv_records(name, server):
    """[(priority, weight, port, target)] of a name's SRV records; [] when there are none."""
    ident = random.randrange(65536)
    query = struct.pack("!HHHHHH", ident, 0x0100, 1, 0, 0, 0) + _name_bytes(name) + struct.pack("!HH", SRV_TYPE, 1)
    family = socket.AF_INET6 if ":" in server[0] else socket.AF_INET
    with socket.socket(family, socket.SOCK_DGRAM) as sock:
        sock.settimeout(DNS_TIMEOUT)
        sock.sendto(query, server)
        while True:
            data, sender = sock.recvfrom(4096)
            if len(data) >= 12 and struct.unpack("!H", data[:2])[0] == ident:
                break
    _, flags, questions, answers = struct.unpack("!HHHH", data[:8])
    if flags & 0x000F:
        return []
    at = 12
    for _ in range(questions):
        at = _read_name(data, at)[1] + 4
    found = []
    for _ in range(answers):
        at = _read_name(data, at)[1]
        kind, _, _, length = struct.unpack("!HHIH", data[at:at + 10])
        at += 10
        if kind == SRV_TYPE and length >= 7:
            priority, weight, port = struct.unpack("!HHH", data[at:at + 6])
            target = _read_name(data, at + 6)[0]
            found.append((priority, -weight, port, target))
        at += length
    return [(priority, -weight, port, target) for priority, weight, port, target in sorted(found)]


def srv(address, settings):
    server = _nameserver(settings)
    if server is None:
        return None
    domain = domain_of(address)
    found = {}
    for service, kind, security in SERVICES:
        if kind in found:
            continue
        try:
            records = srv_records("%s.%s" % (service, domain), server)
        except (OSError, DiscoveryError, struct.error):
            continue
        # A target of "." says the service is not offered there (RFC 2782).
        usable = [record for record in records if record[3] and record[3] != "." and record[2]]
        if usable:
            found[kind] = {"host": usable[0][3], "port": usable[0][2], "security": security}
    if "imap" in found and "smtp" in found:
        return dict(found, user=address, source="srv")
    return None


# Guesses.
def _answers(host, port):
    try:
        with socket.create_connection((host, port), timeout=PROBE_TIMEOUT):
            return True
    except OSError:
        return False


def guess(address, settings):
    domain = domain_of(address)
    found = {}
    for kind, (prefixes, ports) in GUESSES.items():
        for prefix in prefixes:
            host = prefix + domain
            match = next(((port, security) for port, security in ports if _answers(host, port)), None)
            if match:
                found[kind] = {"host": host, "port": match[0], "security": match[1]}
                break
    if "imap" in found and "smtp" in found:
        return dict(found, user=address, source="guess")
    return None


def discover(address, settings):
    """The servers of an address, from the first way that finds both, with "source"; raises
    DiscoveryError when none does."""
    domain_of(address)
    for way in (autoconfig, srv, guess):
        found = way(address, settings)
        if found:
            return found
    raise DiscoveryError("No servers were found for %s: enter them below." % address)
