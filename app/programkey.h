// The program's registry key, where the window position and the tray preference are kept.
#pragma once

inline constexpr wchar_t kProgramRegistryKey[] = L"HKEY_CURRENT_USER\\Software\\Quorax\\Pavo";
