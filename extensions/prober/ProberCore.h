// The tracing core: location, frame, greenlet, live-allocation and statement tables, and the
// rules that charge time, memory and SQL work to them. It knows nothing of where events come
// from (a trace function, allocator hooks, SQLite callbacks), so another event source can feed
// it the same way. All of it is process-wide and guarded by the interpreter lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace prober {

struct LocationRecord;
struct StatementRecord;

// The two location forms: "file:line", and the frame chain "file:line,file:line,..." which is
// kept only while the single_path probe is on.
enum Form { kLineForm = 0, kPathForm = 1, kFormCount = 2 };

struct Probes {
    bool time = true;
    bool memory = false;
    bool fds = false;
    bool dump = false;
    bool singlePath = false;
    uint64_t dumpMask = 255;
};

enum class LocationKey { Memory, Time, Fds, LargestAllocation };
enum class StatementKey { Time, BytesRead, BytesWritten };

struct LocationRow {
    std::string text;
    uint64_t memory, time, fds, largest;
    std::vector<std::pair<uint64_t, std::string>> parts;  // only for the memory report
};
struct StatementRow {
    std::string text;
    uint64_t milliseconds, executions, bytesRead, bytesWritten;
};
struct AllocationRow {
    std::string text;
    uint64_t size;
};

// Once the prober holds this much it stops recording anything but releases.
constexpr size_t kMemoryCeiling = 1073741824;
// Locations with less time than this (100 µs in ticks of 100 ns) are left out of the time report.
constexpr uint64_t kTimeReportFloor = 1000;
// Entries listed per location in the memory report.
constexpr size_t kMaxParts = 100;

class ProberCore {
public:
    ProberCore() = default;
    ~ProberCore();
    ProberCore(const ProberCore&) = delete;
    ProberCore& operator=(const ProberCore&) = delete;

    const Probes& probes() const { return probes_; }
    // Frame records of a form that stops being kept are dropped: their frames may return unseen.
    void setProbes(const Probes& probes);

    // Read without the interpreter lock by the SQLite callbacks, hence atomic.
    bool active() const { return active_.load(std::memory_order_acquire); }
    // Either way the frame records start afresh, and the clock restarts at `now`.
    void setActive(bool active, uint64_t now);

    bool busy() const { return busy_; }
    void setBusy(bool busy) { busy_ = busy; }

    // True once the prober's own memory reached the ceiling (warns the first time).
    bool overCeiling();

    // Ticks since the previous event when it ran on the same greenlet, else 0; added to that
    // greenlet's total.
    uint64_t elapsed(const void* greenlet, uint64_t now);
    // The greenlet and counter reading the next event is measured against.
    void remember(const void* greenlet, uint64_t now);
    const void* previousGreenlet() const { return previousGreenlet_; }
    uint64_t nextEventNumber() { return eventNumber_++; }

    // Finds or creates the record of a location text; NULL when out of memory.
    LocationRecord* location(Form form, const char* text, size_t length);
    static const char* text(const LocationRecord* location);

    // A line or return event in `frame`: the first one opens the frame's record at `here`, later
    // ones add `elapsed` to the location the frame was opened at; a return closes the record.
    void frameEvent(Form form, const void* frame, LocationRecord* here, const void* greenlet, uint64_t now,
                    uint64_t elapsed, bool returning);

    // Where the calling thread is, for the allocations it makes until its next event. Either may be
    // NULL.
    void setCurrentLocation(LocationRecord* line, LocationRecord* path);

    // A block was allocated / is being released. Allocations are charged to the calling thread's
    // current location (none yet: not charged); a release un-charges the location it was charged to.
    void allocated(uintptr_t address, size_t size);
    void released(uintptr_t address);
    // The allocation hooks went in: releases made while they were out went unseen.
    void hooksInstalled();

    void statementTime(const char* text, uint64_t nanoseconds);
    void statementIo(const char* text, uint64_t bytesRead, uint64_t bytesWritten);

    // Reports walk the sorted table from the top and stop after `limit` records were looked at,
    // skipped ones included; a limit of 0 means all of them.
    std::vector<LocationRow> locationReport(Form form, LocationKey key, size_t limit);
    std::vector<StatementRow> statementReport(StatementKey key, size_t limit);
    std::vector<AllocationRow> allocationReport(Form form, size_t limit);

    // Drops every record, as when the module goes away with its interpreter.
    void reset();

private:
    struct Tables;
    void clearFrames(Form form);
    // The record of a statement's normalised text, added unless over the memory ceiling; null
    // when there is none.
    StatementRecord* statementRecord(const char* text);

    Probes probes_;
    std::atomic<bool> active_{false};
    bool busy_ = false;
    bool overCeiling_ = false;
    const void* previousGreenlet_ = nullptr;
    uint64_t previousTime_ = 0;
    uint64_t eventNumber_ = 0;
    // Tells a thread's remembered location apart from one taken before the last reset or enable.
    uint64_t generation_ = 1;
    // Hook sessions, and the live allocation records left from earlier ones.
    uint64_t session_ = 0;
    size_t recordsBeforeSession_ = 0;
    Tables* tables_ = nullptr;
};

// The one instance of the process.
ProberCore& core();

}  // namespace prober
