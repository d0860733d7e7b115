"""The journal's actions done on the server (journal.py says what an entry holds).

A message is found by the UID the sync state gives its file, else by the UID its name carries,
each checked against the server's Message-ID and size; else by its Message-ID and size alone
(a new UIDVALIDITY, a lost sync state, a file renamed by another program). A message the server
no longer has needs nothing more: the action was done before its answer was lost, or someone
else removed it. Each kind returns True once the server has confirmed it.
"""
import re

from . import imapsync
from .localstore import OURS, MESSAGE_ID, LocalFolder, imap_of_letters

CHUNK = 500
SEARCH_TEXT = re.compile(r"^[\x20-\x7e]{1,900}$")


def _check(answer, what):
    return imapsync._check(answer, what)


def uid_set(text):
    """The UIDs of an IMAP sequence set of UIDs ("4:6,9"), as texts; None when it is malformed."""
    found = []
    for part in text.split(","):
        low, colon, high = part.partition(":")
        if not low.isdigit() or (colon and not high.isdigit()):
            return None
        low, high = int(low), int(high) if colon else int(low)
        if high < low:
            low, high = high, low
        if high - low > 100000:
            return None
        found.extend(str(uid) for uid in range(low, high + 1))
    return found


def identities(imap, uids):
    """{uid: (Message-ID or None, size)} of the UIDs the selected folder still has."""
    found = {}
    uids = list(uids)
    for at in range(0, len(uids), CHUNK):
        data = _check(imap.uid("FETCH", ",".join(uids[at:at + CHUNK]),
                               "(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])"), "FETCH MESSAGE-ID")
        for header, body in imapsync._fetch_items(data):
            uid, size = imapsync.UID.search(header), imapsync.SIZE.search(header)
            if uid is None or size is None:
                continue
            match = MESSAGE_ID.search(body or b"")
            message_id = match.group(1).strip().decode("utf-8", "replace") if match and match.group(1).strip() \
                else None
            found[uid.group(1).decode()] = (message_id, int(size.group(1)))
    return found


def search_id(imap, message_id):
    """UIDs of the selected folder whose Message-ID header is message_id."""
    if not message_id or not SEARCH_TEXT.match(message_id):
        return []
    quoted = '"%s"' % message_id.replace("\\", "\\\\").replace('"', '\\"')
    data = _check(imap.uid("SEARCH", "HEADER", "Message-ID", quoted), "SEARCH")
    return [uid.decode() for line in data if line for uid in line.split() if uid.isdigit()]


def matches(message, found):
    """Whether the server's (Message-ID, size) is the message's."""
    if found is None:
        return False
    if message.get("messageId") and found[0] != message["messageId"]:
        return False
    return message.get("size") in (None, found[1])


def resolve(imap, folder, state, validity, messages, taken=()):
    """For each of the journal's messages, its UID on the server (the selected folder), or None
    when the server no longer has it."""
    by_base = {}
    if state["uidvalidity"] == validity:
        by_base = {record[0]: uid for uid, record in state["uids"].items()}
    guesses = []
    for message in messages:
        base = message.get("base") or ""
        uid = by_base.get(base)
        mark = OURS.match(base)
        if uid is None and mark and mark.group(3) == folder.key and int(mark.group(1)) == validity:
            uid = mark.group(2)
        guesses.append(uid)
    known = identities(imap, [uid for uid in guesses if uid]) if any(guesses) else {}
    chosen = []
    used = set(taken)
    for message, uid in zip(messages, guesses):
        if not (uid and uid not in used and matches(message, known.get(uid))):
            candidates = [found for found in search_id(imap, message.get("messageId")) if found not in used]
            sizes = identities(imap, candidates) if candidates else {}
            uid = next((found for found in candidates if matches(message, sizes.get(found))), None)
        chosen.append(uid)
        if uid is not None:
            used.add(uid)
    return chosen


def expunge_exact(imap, uids, uidplus):
    """Removes exactly these UIDs of the selected folder for good: UID EXPUNGE, or without
    UIDPLUS an EXPUNGE while every other message marked \\Deleted is unmarked for the moment."""
    uids = list(uids)
    for at in range(0, len(uids), CHUNK):
        part = ",".join(uids[at:at + CHUNK])
        _check(imap.uid("STORE", part, "+FLAGS.SILENT", "(\\Deleted)"), "STORE")
        if uidplus:
            _check(imap.uid("EXPUNGE", part), "EXPUNGE")
            continue
        data = _check(imap.uid("SEARCH", "DELETED"), "SEARCH")
        others = [uid.decode() for line in data if line for uid in line.split()
                  if uid.isdigit() and uid.decode() not in set(uids[at:at + CHUNK])]
        for start in range(0, len(others), CHUNK):
            _check(imap.uid("STORE", ",".join(others[start:start + CHUNK]), "-FLAGS.SILENT", "(\\Deleted)"), "STORE")
        _check(imap.expunge(), "EXPUNGE")
        for start in range(0, len(others), CHUNK):
            _check(imap.uid("STORE", ",".join(others[start:start + CHUNK]), "+FLAGS.SILENT", "(\\Deleted)"), "STORE")


def _merged(agreed, add, remove):
    return "".join(sorted((set(agreed) | set(add)) - set(remove)))


def flags(sync, imap, folder, entry):
    validity = sync.select(imap, folder)
    state = sync.state_of(folder)
    add, remove = str(entry.get("add", "")), str(entry.get("remove", ""))
    uids = [uid for uid in resolve(imap, folder, state, validity, entry["messages"]) if uid]
    for letters, change in ((add, "+FLAGS.SILENT"), (remove, "-FLAGS.SILENT")):
        if uids and letters:
            _check(imap.uid("STORE", ",".join(uids), change, "(%s)" % " ".join(imap_of_letters(letters))), "STORE")
    if state["uidvalidity"] == validity:
        for uid in uids:
            record = state["uids"].get(uid)
            if record is not None:
                record[1] = _merged(record[1], add, remove)
        sync.save_state(folder)
    return True


def move(sync, imap, folder, entry):
    target = sync.target_folder(imap, str(entry.get("to", "")))
    if target is None or target.name == folder.name:
        return True
    validity = sync.select(imap, folder)
    state = sync.state_of(folder)
    found = resolve(imap, folder, state, validity, entry["messages"])
    uids = [uid for uid in found if uid]
    mapped = None
    if uids:
        imap.response("COPYUID")
        part = ",".join(uids)
        # Mail moved to Junk is marked $Junk where the server keeps keywords.
        if target.special == "Junk" and getattr(sync, "keywords", False):
            _check(imap.uid("STORE", part, "+FLAGS.SILENT", "($Junk)"), "STORE")
        if sync.moves:
            _check(imap.uid("MOVE", part, sync.quoted(target)), "MOVE")
        else:
            _check(imap.uid("COPY", part, sync.quoted(target)), "COPY")
        copied = imap.response("COPYUID")[1]
        if not sync.moves:
            expunge_exact(imap, uids, sync.uidplus)
        mapped = _copied(copied, uids)
    target_state = sync.state_of(target)
    if mapped and target_state["uidvalidity"] in (None, mapped[0]):
        target_state["uidvalidity"] = mapped[0]
    else:
        mapped = (None, {})
    destination = sync.local_of(target)
    for message, uid in zip(entry["messages"], found):
        base = message.get("base") or ""
        record = state["uids"].pop(uid, None) if uid and state["uidvalidity"] == validity else None
        placed = _place(sync, destination, base, str(entry.get("to", "")))
        new_uid = mapped[1].get(uid) if uid else None
        if new_uid and placed is not None:
            target_state["uids"][new_uid] = [base, record[1] if record else ""]
    sync.save_state(folder)
    sync.save_state(target)
    return True


def _copied(copied, uids):
    """(UIDVALIDITY, {source uid: target uid}) from a COPYUID answer, or None."""
    if not copied or not copied[-1]:
        return None
    parts = copied[-1].decode("ascii", "replace").split()
    if len(parts) != 3 or not parts[0].isdigit():
        return None
    sources, targets = uid_set(parts[1]), uid_set(parts[2])
    if sources is None or targets is None or len(sources) != len(targets):
        return None
    return int(parts[0]), {source: target for source, target in zip(sources, targets) if source in uids}


def _place(sync, destination, base, moved_to):
    """Makes sure the moved message's local file is in the folder that holds the server's copy
    (the person's target, or the server's Trash when that is another); its entry, or None."""
    entry = destination.scan().get(base)
    if entry is not None:
        return entry
    chosen = LocalFolder(sync.root, "." + moved_to if moved_to else "")
    entry = chosen.scan().get(base) if chosen.path != destination.path else None
    if entry is None:
        return None
    destination.create()
    destination.move_in(chosen, entry, base)
    return entry


def expunge(sync, imap, folder, entry):
    validity = sync.select(imap, folder)
    state = sync.state_of(folder)
    if entry.get("uids") is not None:
        if entry.get("uidvalidity") != validity:
            # The folder was made anew: its old copies went with it.
            return True
        uids = [str(uid) for uid in entry["uids"] if str(uid).isdigit()]
    else:
        uids = [uid for uid in resolve(imap, folder, state, validity, entry["messages"]) if uid]
    if uids:
        expunge_exact(imap, uids, sync.uidplus)
    if state["uidvalidity"] == validity:
        for uid in uids:
            state["uids"].pop(uid, None)
    local = sync.local_of(folder)
    if entry.get("uids") is None:
        scan = local.scan()
        for message in entry["messages"]:
            found = scan.get(message.get("base") or "")
            if found is not None:
                local.remove(found)
    sync.save_state(folder)
    return True


KINDS = {"flags": flags, "move": move, "expunge": expunge}


def replay(sync, imap):
    """Does every pending action, oldest first; each is dropped once the server confirmed it.
    An action on a folder the server does not have has nothing to do there. One the server
    refuses stays, to be tried again, and is said in sync.problems; the others go on."""
    for name, entry in sync.journal.pending():
        kind = KINDS.get(entry.get("kind"))
        if kind is None or sync.stopping():
            continue
        folder = sync.server_folder(entry.get("folder"))
        try:
            if folder is None or kind(sync, imap, folder, entry):
                sync.journal.done(name)
        except imapsync.SyncError as error:
            print("A %s in %s was refused: %s" % (entry.get("kind"), folder.name, error))
            sync.problems[folder.name] = "the server refused a change made here (%s); it is tried again." % error
