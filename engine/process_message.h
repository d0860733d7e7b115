// A named message between the program and a web process: a name and an ordered list of
// booleans, 32-bit integers and strings. Messages are plain values; sending one copies it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace engine {

enum class ProcessId { Program, WebProcess };

enum class ValueType { Null, Bool, Int, String };

// Reading an index that is missing or holds another type gives false, 0 or the empty string,
// so a handler that reads without checking (as the message handlers do) never crashes.
class ArgumentList {
public:
    using Value = std::variant<std::monostate, bool, std::int32_t, std::wstring>;

    std::size_t getSize() const { return values_.size(); }
    // Growing fills with null entries; a null entry cannot be sent.
    void setSize(std::size_t size) { values_.resize(size); }
    ValueType getType(std::size_t index) const;

    bool getBool(std::size_t index) const;
    std::int32_t getInt(std::size_t index) const;
    std::wstring getString(std::size_t index) const;

    // Setting past the end grows the list.
    void setBool(std::size_t index, bool value) { set(index, value); }
    void setInt(std::size_t index, std::int32_t value) { set(index, value); }
    void setString(std::size_t index, const std::wstring& value) { set(index, value); }

    const std::vector<Value>& values() const { return values_; }
    bool operator==(const ArgumentList&) const = default;

private:
    void set(std::size_t index, Value value);

    std::vector<Value> values_;
};

class ProcessMessage {
public:
    static std::shared_ptr<ProcessMessage> create(const std::wstring& name);

    explicit ProcessMessage(std::wstring name) : name_(std::move(name)) {}

    const std::wstring& getName() const { return name_; }
    ArgumentList& getArgumentList() { return arguments_; }
    const ArgumentList& getArgumentList() const { return arguments_; }

private:
    std::wstring name_;
    ArgumentList arguments_;
};

using ProcessMessageRef = std::shared_ptr<ProcessMessage>;

}  // namespace engine
