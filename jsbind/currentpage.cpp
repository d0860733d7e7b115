#include "jsbind/currentpage.h"

#include "engine/browser.h"
#include "engine/js.h"

quoraxlib::tstring currentPageBase() {
    const engine::JSContextRef context = engine::JSContext::getCurrentContext();
    const engine::FrameRef frame = context ? context->getFrame() : nullptr;
    const quoraxlib::tstring address = frame ? frame->getURL() : quoraxlib::tstring();
    const size_t slash = address.rfind(L'/');
    return slash == quoraxlib::tstring::npos ? address : address.substr(0, slash);
}
