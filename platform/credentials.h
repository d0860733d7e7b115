// The user's stored password: one account at a time, sealed for the current desktop user and
// kept as the "Credentials" value of the program's registry key. Callable from any process.
#pragma once

#include "quoraxlib/text.h"

#include <vector>

namespace desktop {

// True once the sealed blob is stored. Failures are logged; nothing is stored then, and never
// in the clear.
bool setCredentials(const quoraxlib::tstring& account, const quoraxlib::tstring& password);

// The password stored for exactly this account (case-sensitive), else the empty string:
// nothing stored, another account's blob, or a blob that cannot be opened. Migrates an old
// per-account file (home directory, account + ".pavop") on the way.
quoraxlib::tstring getPassword(const quoraxlib::tstring& account);

// Removes whatever account is stored; the argument is not used.
void deleteCredentials(const quoraxlib::tstring& account);

// The plain form sealed into the blob: account, 0, password, 0, both UTF-8.
std::vector<unsigned char> buildCredentialsPlain(const quoraxlib::tstring& account, const quoraxlib::tstring& password);

// Splits a plain form at its first 0 (account) and up to the next 0 or the end (password).
// False, outputs untouched, when there is no 0 at all.
bool splitCredentialsPlain(const std::vector<unsigned char>& plain, quoraxlib::tstring& account,
                           quoraxlib::tstring& password);

// The old per-account file's path, or the empty string when the home directory is unknown
// or the account is not a plain file name (it comes from the page and must not pick the path).
quoraxlib::tstring oldCredentialsFilePath(const quoraxlib::tstring& account);

}  // namespace desktop
