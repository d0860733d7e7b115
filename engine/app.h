// The application object the program hands to the engine: it registers the custom schemes and,
// in a web process, is the render-process handler.
#pragma once

#include <memory>
#include <string>

namespace engine {

class RenderProcessHandler;

class SchemeRegistrar {
public:
    virtual ~SchemeRegistrar() = default;
    // A standard scheme parses like http (host, path, origin per host). Local schemes cannot be
    // reached from other schemes; display-isolated ones only from themselves.
    virtual bool addCustomScheme(const std::wstring& name, bool isStandard, bool isLocal, bool isDisplayIsolated) = 0;
};

class App {
public:
    virtual ~App() = default;
    // Called once while the engine initialises, before any page exists. The program's
    // registration covers every web process: they take the scheme rules from it.
    virtual void OnRegisterCustomSchemes(SchemeRegistrar& registrar) { (void)registrar; }
    virtual std::shared_ptr<RenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

using AppRef = std::shared_ptr<App>;

}  // namespace engine
