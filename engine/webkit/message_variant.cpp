#include "engine/webkit/message_variant.h"

#include <vector>

#include "quoraxlib/log.h"
#include "quoraxlib/text.h"

namespace engine::webkit {

GVariant* toVariant(const ArgumentList& arguments) {
    std::vector<GVariant*> children;
    for (const ArgumentList::Value& value : arguments.values()) {
        GVariant* child = nullptr;
        if (const bool* b = std::get_if<bool>(&value))
            child = g_variant_new_boolean(*b);
        else if (const std::int32_t* i = std::get_if<std::int32_t>(&value))
            child = g_variant_new_int32(*i);
        else if (const std::wstring* s = std::get_if<std::wstring>(&value))
            child = g_variant_new_string(quoraxlib::toNarrow(*s, true).c_str());
        if (!child) {
            for (GVariant* made : children)
                g_variant_unref(g_variant_ref_sink(made));
            QLOG(L"Argument %d of a process message has no value.", static_cast<int>(children.size()));
            return nullptr;
        }
        children.push_back(child);
    }
    return g_variant_new_tuple(children.data(), children.size());
}

bool fromVariant(GVariant* parameters, ArgumentList& arguments) {
    arguments = ArgumentList();
    if (!parameters)
        return true;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE_TUPLE)) {
        QLOG(L"Process message arguments of type %hs are not a tuple.", g_variant_get_type_string(parameters));
        return false;
    }
    const gsize count = g_variant_n_children(parameters);
    for (gsize i = 0; i < count; ++i) {
        GVariant* child = g_variant_get_child_value(parameters, i);
        bool known = true;
        if (g_variant_is_of_type(child, G_VARIANT_TYPE_BOOLEAN))
            arguments.setBool(i, g_variant_get_boolean(child));
        else if (g_variant_is_of_type(child, G_VARIANT_TYPE_INT32))
            arguments.setInt(i, g_variant_get_int32(child));
        else if (g_variant_is_of_type(child, G_VARIANT_TYPE_STRING))
            arguments.setString(i, quoraxlib::toWide(g_variant_get_string(child, nullptr), true));
        else
            known = false;
        if (!known) {
            QLOG(L"Argument %d of a process message has the unknown type %hs.", static_cast<int>(i),
                 g_variant_get_type_string(child));
            g_variant_unref(child);
            arguments = ArgumentList();
            return false;
        }
        g_variant_unref(child);
    }
    return true;
}

bool sendAsUserMessage(const ProcessMessageRef& message,
                       const std::function<void(const char* name, GVariant* parameters)>& send) {
    GVariant* parameters = toVariant(message->getArgumentList());
    if (!parameters)
        return false;
    send(quoraxlib::toNarrow(message->getName(), true).c_str(), parameters);
    return true;
}

}  // namespace engine::webkit
