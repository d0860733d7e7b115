// Ownership of GObject references and GLib allocations inside the WebKit backend.
#pragma once

#include <glib-object.h>

#include <utility>

namespace engine::webkit {

// Holds one reference of a GObject (adopted, or added with retain). Move-only.
template <class T>
class GRef {
public:
    GRef() = default;
    static GRef adopt(T* object) { return GRef(object); }
    static GRef retain(T* object) {
        if (object)
            g_object_ref(object);
        return GRef(object);
    }
    GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GRef& operator=(GRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    ~GRef() { reset(); }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands the reference to the caller.
    T* release() { return std::exchange(object_, nullptr); }
    void reset() {
        if (object_)
            g_object_unref(std::exchange(object_, nullptr));
    }

private:
    explicit GRef(T* object) : object_(object) {}
    T* object_ = nullptr;
};

// A g_malloc'd string, freed with g_free.
class GString8 {
public:
    explicit GString8(gchar* text) : text_(text) {}
    GString8(const GString8&) = delete;
    GString8& operator=(const GString8&) = delete;
    ~GString8() { g_free(text_); }
    const gchar* get() const { return text_; }

private:
    gchar* text_;
};

}  // namespace engine::webkit
