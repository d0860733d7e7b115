// The program's application object: it registers the "pavo" scheme with the engine, which
// gives every web process the same rules for it.
#pragma once

#include "app/pavoscheme.h"
#include "engine/app.h"

namespace shell {

class ShellApp : public engine::App {
public:
    void OnRegisterCustomSchemes(engine::SchemeRegistrar& registrar) override { registerPavoScheme(registrar); }
};

}  // namespace shell
