#include "browser/PavoSchemeHandlerFactory.h"

#include "browser/PavoSchemeHandler.h"

namespace browser {

engine::ResourceHandlerRef PavoSchemeHandlerFactory::Create(const engine::BrowserRef&, const engine::FrameRef&,
                                                            const std::wstring&, const engine::RequestRef&) {
    return std::make_shared<PavoSchemeHandler>();
}

}  // namespace browser
