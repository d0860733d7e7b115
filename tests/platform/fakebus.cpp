#include "fakebus.h"

#include <chrono>
#include <future>

namespace {}  // namespace

struct FakeBus::Served {
    FakeBus* bus;
    std::function<GVariant*(const std::string&)>* reply;
};

FakeBus::FakeBus() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address) {
        bus_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
    }
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
}

FakeBus::~FakeBus() {
    g_main_loop_quit(loop_);
    thread_.join();
    if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    for (auto* reply : replies_)
        delete reply;
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void FakeBus::runOnThread(std::function<void()> work) {
    std::promise<void> done;
    auto* task = new std::function<void()>([&] {
        work();
        done.set_value();
    });
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
            auto* fn = static_cast<std::function<void()>*>(data);
            (*fn)();
            delete fn;
            return G_SOURCE_REMOVE;
        },
        task);
    done.get_future().wait();
}

void FakeBus::record(BusCall call) {
    std::lock_guard<std::mutex> guard(lock_);
    records_.push_back(std::move(call));
    changed_.notify_all();
}

bool FakeBus::serve(const std::string& name, const std::string& path, const std::string& xml,
                    std::function<GVariant*(const std::string&)> reply) {
    if (!bus_)
        return false;
    auto* stored = new std::function<GVariant*(const std::string&)>(std::move(reply));
    replies_.push_back(stored);
    bool ok = false;
    runOnThread([&] {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
        if (!node)
            return;
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
                auto* served = static_cast<Served*>(data);
                gchar* text = g_variant_print(parameters, FALSE);
                served->bus->record({method, text});
                g_free(text);
                g_dbus_method_invocation_return_value(invocation, (*served->reply)(method));
            },
            nullptr,
            nullptr,
            {}};
        auto* served = new Served{this, stored};
        ok = g_dbus_connection_register_object(
                 bus_, path.c_str(), node->interfaces[0], &vtable, served,
                 [](gpointer data) { delete static_cast<Served*>(data); }, nullptr) != 0;
        g_dbus_node_info_unref(node);
        GVariant* owner =
            g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "RequestName", g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        guint32 result = 0;
        if (owner) {
            g_variant_get(owner, "(u)", &result);
            g_variant_unref(owner);
        }
        ok = ok && result == 1;
    });
    return ok;
}

void FakeBus::listen(const std::string& interface) {
    if (!bus_)
        return;
    runOnThread([&] {
        g_dbus_connection_signal_subscribe(
            bus_, nullptr, interface.c_str(), nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
               gpointer self) {
                gchar* text = g_variant_print(parameters, FALSE);
                static_cast<FakeBus*>(self)->record({signal, text});
                g_free(text);
            },
            this, nullptr);
        // The subscription is a match rule on the bus; a round trip makes sure it is in place.
        GVariant* id =
            g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (id)
            g_variant_unref(id);
    });
}

bool FakeBus::waitFor(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return records_.size() >= count; });
}

std::vector<BusCall> FakeBus::records() {
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
}

bool FakeBus::call(const std::string& name, const std::string& path, const std::string& interface,
                   const std::string& method, GVariant* parameters) {
    if (!bus_)
        return false;
    GVariant* reply = g_dbus_connection_call_sync(bus_, name.c_str(), path.c_str(), interface.c_str(), method.c_str(),
                                                  parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
    return reply != nullptr;
}

void FakeBus::send(const std::string& name, const std::string& path, const std::string& interface,
                   const std::string& method, GVariant* parameters) {
    if (bus_)
        g_dbus_connection_call(bus_, name.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
}
