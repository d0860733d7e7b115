#include "engine/webkit/resource_stream.h"

#include <climits>
#include <exception>

#include "quoraxlib/log.h"

namespace {

struct PavoResourceStream {
    GInputStream parent;
    engine::ResourceHandlerRef* handler;  // owned; reads and close are serialised by GInputStream
    bool ended;
};

struct PavoResourceStreamClass {
    GInputStreamClass parent_class;
};

GType pavo_resource_stream_get_type();

G_DEFINE_TYPE(PavoResourceStream, pavo_resource_stream, G_TYPE_INPUT_STREAM)

PavoResourceStream* asStream(gpointer object) {
    return G_TYPE_CHECK_INSTANCE_CAST(object, pavo_resource_stream_get_type(), PavoResourceStream);
}

gssize readResource(GInputStream* base, void* buffer, gsize count, GCancellable*, GError** error) {
    PavoResourceStream* stream = asStream(base);
    if (stream->ended || count == 0)
        return 0;
    const int wanted = count > INT_MAX ? INT_MAX : static_cast<int>(count);
    int bytesRead = 0;
    bool more = false;
    try {
        more = (*stream->handler)->ReadResponse(buffer, wanted, bytesRead);
    } catch (const std::exception& e) {
        QLOG(L"A resource handler failed while reading: %hs", e.what());
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "resource read failed");
        return -1;
    }
    if (!more || bytesRead <= 0) {
        stream->ended = true;
        return 0;
    }
    return bytesRead > wanted ? wanted : bytesRead;
}

gboolean closeResource(GInputStream* base, GCancellable*, GError**) {
    PavoResourceStream* stream = asStream(base);
    if (!stream->ended) {
        stream->ended = true;
        (*stream->handler)->Cancel();
    }
    return TRUE;
}

void finalizeResource(GObject* object) {
    delete asStream(object)->handler;
    G_OBJECT_CLASS(pavo_resource_stream_parent_class)->finalize(object);
}

void pavo_resource_stream_class_init(PavoResourceStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = finalizeResource;
    G_INPUT_STREAM_CLASS(klass)->read_fn = readResource;
    G_INPUT_STREAM_CLASS(klass)->close_fn = closeResource;
}

void pavo_resource_stream_init(PavoResourceStream* stream) {
    stream->handler = nullptr;
    stream->ended = false;
}

}  // namespace

namespace engine::webkit {

GInputStream* newResourceStream(const ResourceHandlerRef& handler) {
    PavoResourceStream* stream = asStream(g_object_new(pavo_resource_stream_get_type(), nullptr));
    stream->handler = new ResourceHandlerRef(handler);
    return G_INPUT_STREAM(stream);
}

}  // namespace engine::webkit
