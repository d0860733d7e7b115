"""Address headers (From, To, Cc, Reply-To) read through the email package's header registry:
several addresses, groups, encoded words whose text holds a comma, non-ASCII names."""
import email.utils
from email import policy

from .text import RAW_LIMIT, bounded, header_text, neutralise, unescape_raw

_FACTORY = policy.default.header_factory


def parse(name, value):
    """[{"name", "address"}] of an address header's raw value; [] when there is none."""
    if value is None:
        return []
    raw = unescape_raw(str(value)[:RAW_LIMIT])
    try:
        found = [(address.display_name, address.addr_spec) for address in _FACTORY(name, raw).addresses]
    except Exception:
        # The registry gives up on a few broken headers; the plain splitter still finds most.
        found = email.utils.getaddresses([header_text(raw)])
    result = []
    for display, address in found:
        display, address = bounded(neutralise(display)), bounded(neutralise(address))
        if display or address:
            result.append({"name": display, "address": address})
    return result


def first_name(entries):
    """What a list shows for a sender: the first display name, else the first address."""
    for entry in entries:
        return entry["name"] or entry["address"]
    return ""


def display(entries):
    """The addresses as one line: "Name <address>, other@host", bounded."""
    return bounded(", ".join("%s <%s>" % (entry["name"], entry["address"]) if entry["name"] and entry["address"]
                             else entry["name"] or entry["address"] for entry in entries))
