// The "pavo" scheme's registration, the same in the program and in every web process: standard
// (host and path like http), not local, not display-isolated. A template over the registrar, so
// that this layer needs nothing of the engine's headers (engine::SchemeRegistrar is the one used).
#pragma once

inline constexpr wchar_t kPavoScheme[] = L"pavo";

template <typename Registrar>
void registerPavoScheme(Registrar& registrar) {
    registrar.addCustomScheme(kPavoScheme, true, false, false);
}
