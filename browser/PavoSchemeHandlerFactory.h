// Makes one PavoSchemeHandler per pavo:// request; without state.
#pragma once

#include "engine/resource_handler.h"

namespace browser {

class PavoSchemeHandlerFactory : public engine::SchemeHandlerFactory {
public:
    engine::ResourceHandlerRef Create(const engine::BrowserRef& browser, const engine::FrameRef& frame,
                                      const std::wstring& schemeName, const engine::RequestRef& request) override;
};

}  // namespace browser
