"""Every mailbox the client shows: the Core's own Maildir and each account's, one mail service
each, kept once opened; the one on show answers the UI's mail requests, a request naming an
"account" is answered by that one, and the unified views (every inbox, every flagged message)
gather from them all."""
from .errors import RequestError
from .mail import folders, maildir
from .mail.service import PAGE_LIMIT, MailService, _number

VIEWS = ("inbox", "flagged")
# Time a unified view spends reading dates of an inbox not yet read; the rest come as it is read.
UNIFIED_SECONDS = 0.25


class Mailboxes:
    def __init__(self, text1, data_directory, core_directory, push, accounts=None, composers=None,
                 search_index=None):
        """composers and search_index: what the services of one Core share (mail.service)."""
        self.text1 = text1
        self.shared = {"composers": composers, "search_index": search_index}
        self.data_directory = data_directory
        self.core_directory = core_directory
        self.push = push
        self.accounts = accounts
        self.services = {}

    def service(self, account):
        """The mail service of an account (an id) or of the Core's own Maildir (None), opened."""
        if account is not None and not isinstance(account, str):
            raise RequestError("account must be an account's id or null.")
        service = self.services.get(account)
        if service is None:
            if account is None:
                service = MailService(self.text1, self.data_directory, self.core_directory, self.push, **self.shared)
            else:
                worker = self.accounts.worker_of(account) if self.accounts is not None else None
                if worker is None:
                    raise RequestError("There is no such account.")
                service = MailService(worker.root, self.data_directory, self.core_directory, self.push,
                                      remote=worker, **self.shared)
                # What the person does there goes to the server through the account's journal.
                service.journal = worker.journal
            if self.accounts is not None:
                service.journal_of = self.accounts.journal_of
            service.open()
            self.services[account] = service
        return service

    def forget(self, account):
        self.services.pop(account, None)

    def counts(self, account):
        """(total, unread) of an account's inbox; read from the open service, else from the
        names in its new/ and cur/."""
        service = self.services.get(account)
        if service is not None and service.inbox is not None:
            return len(service.inbox.index), service.inbox.index.unread
        worker = self.accounts.worker_of(account) if self.accounts is not None else None
        if worker is None:
            return 0, 0
        new, cur = maildir.listing(worker.root)
        unread = len(new) + sum(1 for name in cur if not maildir.flags_of("cur", name) & maildir.SEEN)
        return len(new) + len(cur), unread

    def unified(self, request):
        """A page of every inbox, or of every flagged message, newest first; each row names its
        account (null: the Core's own Maildir, included when "local" is true) and folder."""
        view = request.get("view", "inbox")
        if view not in VIEWS:
            raise RequestError("view must be inbox or flagged.")
        offset = _number(request, "offset", 0)
        count = min(_number(request, "count", 50), PAGE_LIMIT)
        accounts = [None] if request.get("local", True) else []
        if self.accounts is not None:
            accounts += [account["id"] for account in self.accounts.settings.accounts]
        rows, total, unread = [], 0, 0
        for account in accounts:
            try:
                service = self.service(account)
            except RequestError:
                continue
            inbox = service.inbox
            if inbox is None:
                continue
            if inbox.outside_change():
                inbox.refresh()
            if view == "inbox":
                if not inbox.facts_done:
                    inbox.fill_facts(UNIFIED_SECONDS)
                groups = inbox.page(0, offset + count)[0]
                found = inbox.rows(groups)
                total += len(inbox.index)
                unread += inbox.index.unread
            else:
                result = service.flagged({"count": min(PAGE_LIMIT, offset + count)})
                found = result["messages"]
                total += result["total"]
                unread += sum(1 for row in found if row["unread"])
            rows.extend(dict(row, account=account) for row in found)
        rows.sort(key=lambda row: (row["time"] or 0, row["number"]), reverse=True)
        return {"view": view, "offset": offset, "total": total, "unread": unread,
                "messages": rows[offset:offset + count], "folder": folders.INBOX if view == "inbox" else None}
