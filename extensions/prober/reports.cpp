#include "extensions/prober/reports.h"

#include "extensions/prober/ProberCore.h"

#include <cstring>
#include <optional>
#include <string>

namespace prober {

namespace {

enum class Report { Locations, Statements, Allocations };

struct ReportName {
    const char* by;
    Report report;
    LocationKey locationKey;
    StatementKey statementKey;
};

constexpr ReportName kReports[] = {
    {"memory", Report::Locations, LocationKey::Memory, StatementKey::Time},
    {"time", Report::Locations, LocationKey::Time, StatementKey::Time},
    {"fds", Report::Locations, LocationKey::Fds, StatementKey::Time},
    {"largest-allocation", Report::Locations, LocationKey::LargestAllocation, StatementKey::Time},
    {"sql", Report::Statements, LocationKey::Time, StatementKey::Time},
    {"sqlread", Report::Statements, LocationKey::Time, StatementKey::BytesRead},
    {"sqlwrite", Report::Statements, LocationKey::Time, StatementKey::BytesWritten},
    {"allocations", Report::Allocations, LocationKey::Time, StatementKey::Time},
};

std::optional<ReportName> findReport(const char* by) {
    for (const ReportName& name : kReports)
        if (std::strcmp(name.by, by) == 0)
            return name;
    return std::nullopt;
}

// Texts come from file names and SQL statements: a byte that is not UTF-8 must not lose the row.
PyObject* text(const std::string& value) {
    return PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace");
}

PyObject* number(uint64_t value) {
    return PyLong_FromUnsignedLongLong(value);
}

PyObject* locationTuple(const LocationRow& row, bool withParts) {
    PyObject* parts = nullptr;
    if (withParts) {
        parts = PyList_New(0);
        for (size_t i = 0; parts && i < row.parts.size(); ++i) {
            PyObject* part = Py_BuildValue("(NN)", number(row.parts[i].first), text(row.parts[i].second));
            if (!part || PyList_Append(parts, part) < 0)
                Py_CLEAR(parts);
            Py_XDECREF(part);
        }
        if (!parts)
            return nullptr;
        return Py_BuildValue("(NNNNNN)", text(row.text), number(row.memory), number(row.time), number(row.fds),
                             number(row.largest), parts);
    }
    return Py_BuildValue("(NNNNN)", text(row.text), number(row.memory), number(row.time), number(row.fds),
                         number(row.largest));
}

PyObject* statementTuple(const StatementRow& row) {
    return Py_BuildValue("(NNNNN)", text(row.text), number(row.milliseconds), number(row.executions),
                         number(row.bytesRead), number(row.bytesWritten));
}

PyObject* allocationTuple(const AllocationRow& row) {
    return Py_BuildValue("(NNy#)", text(row.text), number(row.size), row.text.data(),
                         static_cast<Py_ssize_t>(row.text.size()));
}

template <typename Row, typename MakeTuple>
PyObject* toList(const std::vector<Row>& rows, MakeTuple makeTuple) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(rows.size()));
    if (!list)
        return nullptr;
    for (size_t i = 0; i < rows.size(); ++i) {
        PyObject* tuple = makeTuple(rows[i]);
        if (!tuple) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), tuple);
    }
    return list;
}

}  // namespace

PyObject* buildReport(const char* by, size_t limit, bool singlePath) {
    std::optional<ReportName> name = findReport(by);
    if (!name)
        Py_RETURN_NONE;
    Form form = singlePath ? kPathForm : kLineForm;
    // Rows are copied out before any Python object is made: making objects allocates, and the
    // memory probe may then change the very tables being reported.
    switch (name->report) {
        case Report::Locations: {
            bool withParts = name->locationKey == LocationKey::Memory;
            return toList(core().locationReport(form, name->locationKey, limit),
                          [withParts](const LocationRow& row) { return locationTuple(row, withParts); });
        }
        case Report::Statements: return toList(core().statementReport(name->statementKey, limit), statementTuple);
        case Report::Allocations: return toList(core().allocationReport(form, limit), allocationTuple);
    }
    Py_RETURN_NONE;
}

}  // namespace prober
