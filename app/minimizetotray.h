// The minimise-to-tray preference: "MinimizeToTray" under the program's key, a 32-bit number,
// 1 for on. Each call opens and closes the key itself, so any thread may call.
#pragma once

// False when the key or the value cannot be read (logged), including a value of another type.
bool AppRegGetMinimizeToTray();
// Writes into the existing key only; a missing key is logged and the preference stays as it was.
void AppRegSetMinimizeToTray(bool value);
