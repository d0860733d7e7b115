// A stand-in service on the test's session bus: its own connection, owned names and objects,
// dispatched on a thread of its own so that the code under test may call it synchronously.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct BusCall {
    std::string method;
    std::string arguments;  // GVariant text form
};

class FakeBus {
public:
    FakeBus();
    ~FakeBus();

    // Exports `xml`'s first interface at `path` under the well-known `name`; every method call
    // is recorded and answered with `reply(method)` (null for no result).
    bool serve(const std::string& name, const std::string& path, const std::string& xml,
               std::function<GVariant*(const std::string& method)> reply);
    // Records every signal of `interface`.
    void listen(const std::string& interface);

    // Waits (bounded, so a broken test fails instead of hanging) until `count` records exist.
    bool waitFor(size_t count);
    std::vector<BusCall> records();

    // Calls a method on another peer from the fake's own connection.
    bool call(const std::string& name, const std::string& path, const std::string& interface, const std::string& method,
              GVariant* parameters);
    // The same without waiting for the answer, for peers that answer on the caller's thread.
    void send(const std::string& name, const std::string& path, const std::string& interface, const std::string& method,
              GVariant* parameters);

private:
    struct Served;
    void record(BusCall call);
    void runOnThread(std::function<void()> work);

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<BusCall> records_;  // guarded by lock_
    std::vector<std::function<GVariant*(const std::string&)>*> replies_;
};
