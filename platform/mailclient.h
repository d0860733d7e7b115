// Registration of the running program as the handler of mailto links, for this user.
#pragma once

namespace desktop {

// Makes the installed entry that runs this program (or our own per-user entry, written when
// none does) the mailto default in the user's mimeapps.list. Idempotent; keeps every other
// association. False, with one log line, when a file cannot be read or written.
bool setAsDefaultMailClient();

}  // namespace desktop
