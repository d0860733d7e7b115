// Sealing of small secrets for the current desktop user (the credentials blob).
#pragma once

#include <vector>

namespace desktop {

using Bytes = std::vector<unsigned char>;

// Seals `plain` so that only this user, with an unlocked keyring, can open it again.
// Returns false and leaves `sealed` untouched when no unlocked keyring is reachable; `error`
// then holds the reason's code (errno-like for our own checks, the keyring's code otherwise).
bool protectData(const Bytes& plain, Bytes& sealed, unsigned& error);

// Opens what protectData sealed. Returns false and leaves `plain` untouched when the keyring
// is unreachable or locked, or the blob is damaged or was sealed under another key. Never
// creates a key: a blob cannot be opened by a key made after it.
bool unprotectData(const Bytes& sealed, Bytes& plain);

// Overwrites secret bytes before they are released (the compiler may not drop it).
void wipeBytes(Bytes& bytes);

}  // namespace desktop
