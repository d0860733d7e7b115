// The program's application object: it registers the "pavo" scheme with the engine, which
// gives every web process the same rules for it.
#pragma once

#include "engine/app.h"

class ShellApp : public engine::App {
public:
    // Standard (host and path like http), not local, not display-isolated.
    void OnRegisterCustomSchemes(engine::SchemeRegistrar& registrar) override {
        registrar.addCustomScheme(L"pavo", true, false, false);
    }
};
