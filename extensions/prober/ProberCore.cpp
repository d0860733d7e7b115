#include "extensions/prober/ProberCore.h"

#include "extensions/prober/proberhash.h"
#include "extensions/prober/sqlnormalize.h"

#include <cstdio>
#include <cstring>

namespace prober {

bool hashOutOfMemory = false;

struct PartRecord {
    char* text;
    uint64_t bytes;
    UT_hash_handle hh;
};

struct LocationRecord {
    char* text;
    uint64_t memory;
    uint64_t time;
    uint64_t fds;
    uint64_t largest;
    PartRecord* parts;
    UT_hash_handle hh;
};

struct StatementRecord {
    char* text;
    // Summed in nanoseconds and reported in whole milliseconds: cutting each execution to whole
    // milliseconds first would count every statement faster than that as taking no time at all.
    uint64_t nanoseconds;
    uint64_t executions;
    uint64_t bytesRead;
    uint64_t bytesWritten;
    UT_hash_handle hh;
};

namespace {

struct AllocationRecord {
    uintptr_t address;
    uint64_t size;
    LocationRecord* location;
    PartRecord* part;
    uint64_t session;
    UT_hash_handle hh;
};

struct FrameRecord {
    const void* frame;
    LocationRecord* location;
    uint64_t start;
    const void* greenlet;
    UT_hash_handle hh;
};

struct GreenletRecord {
    const void* greenlet;
    uint64_t ticks;
    UT_hash_handle hh;
};

struct CurrentLocation {
    uint64_t generation;
    LocationRecord* at[kFormCount];
};
thread_local CurrentLocation current;

// Released records of the kinds that come and go with every allocation and call wait here for
// reuse instead of going back to the C library each time (they stay counted as held). The chain
// runs through each record's first word.
template <typename Record>
struct RecordPool {
    static constexpr size_t kMaxKept = 4096;
    static inline void* kept = nullptr;
    static inline size_t count = 0;

    static Record* take() {
        void* block = kept;
        if (block) {
            kept = *static_cast<void**>(block);
            --count;
        } else {
            block = proberMalloc(sizeof(Record));
        }
        if (block)
            std::memset(block, 0, sizeof(Record));
        return static_cast<Record*>(block);
    }
    static void give(Record* record) {
        if (count >= kMaxKept) {
            proberFree(record);
            return;
        }
        *reinterpret_cast<void**>(record) = kept;
        kept = record;
        ++count;
    }
    static void drain() {
        while (kept) {
            void* next = *static_cast<void**>(kept);
            proberFree(kept);
            kept = next;
        }
        count = 0;
    }
};

template <typename Record>
Record* newRecord() {
    return RecordPool<Record>::take();
}

void warn(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Un-charges without going below zero: a location never shows less than nothing.
void subtractFloor(uint64_t& total, uint64_t amount) {
    total = total >= amount ? total - amount : 0;
}

// Finds or creates a text-keyed record of a table.
template <typename Record>
Record* findOrAddText(Record*& table, const char* text, size_t length) {
    Record* record = nullptr;
    HASH_FIND(hh, table, text, length, record);
    if (record)
        return record;
    record = newRecord<Record>();
    if (!record)
        return nullptr;
    record->text = proberStrndup(text, length);
    if (!record->text) {
        proberFree(record);
        return nullptr;
    }
    hashOutOfMemory = false;
    HASH_ADD_KEYPTR(hh, table, record->text, length, record);
    if (hashOutOfMemory) {
        proberFree(record->text);
        proberFree(record);
        return nullptr;
    }
    return record;
}

template <typename Record>
void freeRecord(Record* record) {
    RecordPool<Record>::give(record);
}

template <typename Record, typename Key>
bool addKeyed(Record*& table, Record* record, const Key& key) {
    hashOutOfMemory = false;
    HASH_ADD_KEYPTR(hh, table, &key, sizeof(Key), record);
    if (hashOutOfMemory) {
        freeRecord(record);
        return false;
    }
    return true;
}

// Descending orders for uthash's stable merge sort.
template <typename T>
int descending(T a, T b) {
    return (a < b) - (a > b);
}
int byMemory(LocationRecord* a, LocationRecord* b) {
    return descending(a->memory, b->memory);
}
int byTime(LocationRecord* a, LocationRecord* b) {
    return descending(a->time, b->time);
}
int byFds(LocationRecord* a, LocationRecord* b) {
    return descending(a->fds, b->fds);
}
int byLargest(LocationRecord* a, LocationRecord* b) {
    return descending(a->largest, b->largest);
}
int byBytes(PartRecord* a, PartRecord* b) {
    return descending(a->bytes, b->bytes);
}
int byStatementTime(StatementRecord* a, StatementRecord* b) {
    return descending(a->nanoseconds, b->nanoseconds);
}
int byBytesRead(StatementRecord* a, StatementRecord* b) {
    return descending(a->bytesRead, b->bytesRead);
}
int byBytesWritten(StatementRecord* a, StatementRecord* b) {
    return descending(a->bytesWritten, b->bytesWritten);
}
int bySize(AllocationRecord* a, AllocationRecord* b) {
    return descending(a->size, b->size);
}

bool skipped(const LocationRecord* record, LocationKey key) {
    switch (key) {
        case LocationKey::Memory: return record->memory == 0;
        case LocationKey::Time: return record->time < kTimeReportFloor;
        case LocationKey::Fds: return record->fds == 0;
        case LocationKey::LargestAllocation: return record->largest == 0;
    }
    return true;
}

}  // namespace

struct ProberCore::Tables {
    LocationRecord* locations[kFormCount] = {};
    AllocationRecord* allocations[kFormCount] = {};
    FrameRecord* frames[kFormCount] = {};
    GreenletRecord* greenlets = nullptr;
    StatementRecord* statements = nullptr;
    // The greenlet of the previous event, so that a run on one greenlet looks it up once.
    GreenletRecord* lastGreenlet = nullptr;
    // The frame record of the previous event per form: most events follow one in the same frame.
    FrameRecord* lastFrame[kFormCount] = {};
};

namespace {
ProberCore instance;
}  // namespace

ProberCore& core() {
    return instance;
}

ProberCore::~ProberCore() {
    reset();
}

void ProberCore::setProbes(const Probes& probes) {
    // Frames are followed while any probe that looks at events is on.
    if (!probes.time && !probes.memory && !probes.dump) {
        clearFrames(kLineForm);
        clearFrames(kPathForm);
    } else if (!probes.singlePath) {
        clearFrames(kPathForm);
    }
    probes_ = probes;
}

void ProberCore::setActive(bool active, uint64_t now) {
    clearFrames(kLineForm);
    clearFrames(kPathForm);
    // A thread's location from an earlier run says nothing about what it allocates in this one.
    ++generation_;
    previousTime_ = now;
    active_.store(active, std::memory_order_release);
}

bool ProberCore::overCeiling() {
    if (!overCeiling_ && proberHeldBytes() >= kMemoryCeiling) {
        overCeiling_ = true;
        warn("warning: prober disabled due to excessive memory use\n");
    }
    return overCeiling_;
}

uint64_t ProberCore::elapsed(const void* greenlet, uint64_t now) {
    if (greenlet != previousGreenlet_)
        return 0;
    if (now < previousTime_) {
        std::printf("time warp: time now = %lld, previous_time = %lld -- ignoring\n", static_cast<long long>(now),
                    static_cast<long long>(previousTime_));
        std::fflush(stdout);
        return 0;
    }
    uint64_t ticks = now - previousTime_;
    if (!tables_)
        tables_ = new Tables;
    GreenletRecord* record = tables_->lastGreenlet;
    if (!record || record->greenlet != greenlet) {
        HASH_FIND(hh, tables_->greenlets, &greenlet, sizeof greenlet, record);
        if (!record) {
            record = newRecord<GreenletRecord>();
            if (!record)
                return ticks;
            record->greenlet = greenlet;
            if (!addKeyed(tables_->greenlets, record, record->greenlet))
                return ticks;
        }
        tables_->lastGreenlet = record;
    }
    record->ticks += ticks;
    return ticks;
}

void ProberCore::remember(const void* greenlet, uint64_t now) {
    previousGreenlet_ = greenlet;
    previousTime_ = now;
}

LocationRecord* ProberCore::location(Form form, const char* text, size_t length) {
    if (!tables_)
        tables_ = new Tables;
    return findOrAddText(tables_->locations[form], text, length);
}

const char* ProberCore::text(const LocationRecord* location) {
    return location->text;
}

void ProberCore::frameEvent(Form form, const void* frame, LocationRecord* here, const void* greenlet, uint64_t now,
                            uint64_t elapsed, bool returning) {
    if (!tables_ || !here)
        return;
    FrameRecord*& table = tables_->frames[form];
    FrameRecord*& last = tables_->lastFrame[form];
    FrameRecord* record = last && last->frame == frame ? last : nullptr;
    if (!record)
        HASH_FIND(hh, table, &frame, sizeof frame, record);
    last = record;
    if (record) {
        record->location->time += elapsed;
    } else if (!returning) {
        record = newRecord<FrameRecord>();
        if (!record)
            return;
        record->frame = frame;
        record->location = here;
        record->start = now;
        record->greenlet = greenlet;
        if (!addKeyed(table, record, record->frame))
            return;
        last = record;
    }
    if (returning && record) {
        last = nullptr;
        HASH_DEL(table, record);
        freeRecord(record);
    }
}

void ProberCore::setCurrentLocation(LocationRecord* line, LocationRecord* path) {
    current.generation = generation_;
    current.at[kLineForm] = line;
    current.at[kPathForm] = path;
}

void ProberCore::allocated(uintptr_t address, size_t size) {
    if (busy_ || !active() || !probes_.memory || current.generation != generation_ || !tables_)
        return;
    // A record still standing at this address is of a block freed while the hooks were off; only
    // records from before the hooks last went in can be such.
    if (recordsBeforeSession_ > 0)
        released(address);
    if (overCeiling())
        return;
    LocationRecord* path = current.at[kPathForm];
    for (int form = kLineForm; form < kFormCount; ++form) {
        LocationRecord* location = current.at[form];
        if (!location)
            continue;
        PartRecord* part = nullptr;
        if (form == kLineForm && path) {
            part = findOrAddText(location->parts, path->text, std::strlen(path->text));
            if (!part)
                continue;
        }
        AllocationRecord* record = newRecord<AllocationRecord>();
        if (!record)
            continue;
        record->address = address;
        record->size = size;
        record->location = location;
        record->part = part;
        record->session = session_;
        if (!addKeyed(tables_->allocations[form], record, record->address))
            continue;
        location->memory += size;
        if (size > location->largest)
            location->largest = size;
        if (part)
            part->bytes += size;
    }
}

void ProberCore::hooksInstalled() {
    ++session_;
    recordsBeforeSession_ = 0;
    if (tables_)
        for (AllocationRecord* table : tables_->allocations)
            recordsBeforeSession_ += HASH_COUNT(table);
}

void ProberCore::released(uintptr_t address) {
    if (!tables_)
        return;
    for (AllocationRecord*& table : tables_->allocations) {
        if (!table)
            continue;
        AllocationRecord* record = nullptr;
        HASH_FIND(hh, table, &address, sizeof address, record);
        if (!record)
            continue;
        subtractFloor(record->location->memory, record->size);
        if (record->part)
            subtractFloor(record->part->bytes, record->size);
        if (record->session != session_ && recordsBeforeSession_ > 0)
            --recordsBeforeSession_;
        HASH_DEL(table, record);
        freeRecord(record);
    }
}

StatementRecord* ProberCore::statementRecord(const char* text) {
    if (!tables_)
        tables_ = new Tables;
    std::string statement = normalizeStatement(text);
    StatementRecord* record = nullptr;
    HASH_FIND(hh, tables_->statements, statement.data(), statement.size(), record);
    if (!record && !overCeiling())
        record = findOrAddText(tables_->statements, statement.data(), statement.size());
    return record;
}

void ProberCore::statementTime(const char* text, uint64_t nanoseconds) {
    StatementRecord* record = statementRecord(text);
    if (!record)
        return;
    record->nanoseconds += nanoseconds;
    record->executions += 1;
}

void ProberCore::statementIo(const char* text, uint64_t bytesRead, uint64_t bytesWritten) {
    StatementRecord* record = statementRecord(text);
    if (!record)
        return;
    record->bytesRead += bytesRead;
    record->bytesWritten += bytesWritten;
}

std::vector<LocationRow> ProberCore::locationReport(Form form, LocationKey key, size_t limit) {
    std::vector<LocationRow> rows;
    if (!tables_)
        return rows;
    LocationRecord*& table = tables_->locations[form];
    switch (key) {
        case LocationKey::Memory: HASH_SRT(hh, table, byMemory); break;
        case LocationKey::Time: HASH_SRT(hh, table, byTime); break;
        case LocationKey::Fds: HASH_SRT(hh, table, byFds); break;
        case LocationKey::LargestAllocation: HASH_SRT(hh, table, byLargest); break;
    }
    size_t seen = 0;
    for (LocationRecord* record = table; record && (limit == 0 || seen < limit);
         record = static_cast<LocationRecord*>(record->hh.next), ++seen) {
        if (skipped(record, key))
            continue;
        LocationRow row{record->text, record->memory, record->time, record->fds, record->largest, {}};
        if (key == LocationKey::Memory) {
            HASH_SRT(hh, record->parts, byBytes);
            for (PartRecord* part = record->parts; part && row.parts.size() < kMaxParts && part->bytes;
                 part = static_cast<PartRecord*>(part->hh.next))
                row.parts.emplace_back(part->bytes, part->text);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<StatementRow> ProberCore::statementReport(StatementKey key, size_t limit) {
    std::vector<StatementRow> rows;
    if (!tables_)
        return rows;
    StatementRecord*& table = tables_->statements;
    switch (key) {
        case StatementKey::Time: HASH_SRT(hh, table, byStatementTime); break;
        case StatementKey::BytesRead: HASH_SRT(hh, table, byBytesRead); break;
        case StatementKey::BytesWritten: HASH_SRT(hh, table, byBytesWritten); break;
    }
    for (StatementRecord* record = table; record && (limit == 0 || rows.size() < limit);
         record = static_cast<StatementRecord*>(record->hh.next))
        rows.push_back(
            {record->text, record->nanoseconds / 1000000, record->executions, record->bytesRead, record->bytesWritten});
    return rows;
}

std::vector<AllocationRow> ProberCore::allocationReport(Form form, size_t limit) {
    std::vector<AllocationRow> rows;
    if (!tables_)
        return rows;
    AllocationRecord*& table = tables_->allocations[form];
    HASH_SRT(hh, table, bySize);
    for (AllocationRecord* record = table; record && (limit == 0 || rows.size() < limit);
         record = static_cast<AllocationRecord*>(record->hh.next))
        rows.push_back({record->location->text, record->size});
    return rows;
}

void ProberCore::clearFrames(Form form) {
    if (!tables_)
        return;
    tables_->lastFrame[form] = nullptr;
    FrameRecord *record, *next;
    HASH_ITER(hh, tables_->frames[form], record, next) {
        HASH_DEL(tables_->frames[form], record);
        freeRecord(record);
    }
}

void ProberCore::reset() {
    active_.store(false, std::memory_order_release);
    ++generation_;
    if (!tables_)
        return;
    for (int form = kLineForm; form < kFormCount; ++form) {
        clearFrames(static_cast<Form>(form));
        AllocationRecord *allocation, *nextAllocation;
        HASH_ITER(hh, tables_->allocations[form], allocation, nextAllocation) {
            HASH_DEL(tables_->allocations[form], allocation);
            freeRecord(allocation);
        }
        LocationRecord *location, *nextLocation;
        HASH_ITER(hh, tables_->locations[form], location, nextLocation) {
            PartRecord *part, *nextPart;
            HASH_ITER(hh, location->parts, part, nextPart) {
                HASH_DEL(location->parts, part);
                proberFree(part->text);
                proberFree(part);
            }
            HASH_DEL(tables_->locations[form], location);
            proberFree(location->text);
            proberFree(location);
        }
    }
    GreenletRecord *greenlet, *nextGreenlet;
    HASH_ITER(hh, tables_->greenlets, greenlet, nextGreenlet) {
        HASH_DEL(tables_->greenlets, greenlet);
        freeRecord(greenlet);
    }
    StatementRecord *statement, *nextStatement;
    HASH_ITER(hh, tables_->statements, statement, nextStatement) {
        HASH_DEL(tables_->statements, statement);
        proberFree(statement->text);
        proberFree(statement);
    }
    delete tables_;
    tables_ = nullptr;
    RecordPool<AllocationRecord>::drain();
    RecordPool<FrameRecord>::drain();
    RecordPool<GreenletRecord>::drain();
    probes_ = Probes{};
    overCeiling_ = false;
    recordsBeforeSession_ = 0;
    previousGreenlet_ = nullptr;
    previousTime_ = 0;
    eventNumber_ = 0;
}

}  // namespace prober
