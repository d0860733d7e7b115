// Ownership of GObject references and GLib allocations for every GLib user (engine backend,
// desktop services, window code, tests). Header-only, so quoraxlib itself does not link GLib.
#pragma once

#include <glib-object.h>

#include <memory>

namespace quoraxlib {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFreeDeleter {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct GVariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct GKeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

// Adopts one reference (or one allocation); move-only; release() hands it back.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileFree>;

// Adds a reference of its own to an object the caller keeps (null stays null).
template <class T>
GObjectPtr<T> retainGObject(T* object) {
    if (object)
        g_object_ref(object);
    return GObjectPtr<T>(object);
}

// Receives a GError from a call that takes GError** and owns it afterwards.
class GErrorOut {
public:
    GErrorOut() = default;
    GErrorOut(const GErrorOut&) = delete;
    GErrorOut& operator=(const GErrorOut&) = delete;
    ~GErrorOut() { g_clear_error(&error_); }
    GError** out() {
        g_clear_error(&error_);
        return &error_;
    }
    explicit operator bool() const { return error_ != nullptr; }
    int code() const { return error_ ? error_->code : 0; }
    const char* message() const { return error_ ? error_->message : ""; }
    GError* get() const { return error_; }

private:
    GError* error_ = nullptr;
};

}  // namespace quoraxlib
