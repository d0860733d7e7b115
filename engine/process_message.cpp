#include "engine/process_message.h"

namespace engine {

ValueType ArgumentList::getType(std::size_t index) const {
    if (index >= values_.size())
        return ValueType::Null;
    switch (values_[index].index()) {
        case 1: return ValueType::Bool;
        case 2: return ValueType::Int;
        case 3: return ValueType::String;
        default: return ValueType::Null;
    }
}

bool ArgumentList::getBool(std::size_t index) const {
    const bool* value = index < values_.size() ? std::get_if<bool>(&values_[index]) : nullptr;
    return value ? *value : false;
}

std::int32_t ArgumentList::getInt(std::size_t index) const {
    const std::int32_t* value = index < values_.size() ? std::get_if<std::int32_t>(&values_[index]) : nullptr;
    return value ? *value : 0;
}

std::wstring ArgumentList::getString(std::size_t index) const {
    const std::wstring* value = index < values_.size() ? std::get_if<std::wstring>(&values_[index]) : nullptr;
    return value ? *value : std::wstring();
}

void ArgumentList::set(std::size_t index, Value value) {
    if (index >= values_.size())
        values_.resize(index + 1);
    values_[index] = std::move(value);
}

std::shared_ptr<ProcessMessage> ProcessMessage::create(const std::wstring& name) {
    return std::make_shared<ProcessMessage>(name);
}

}  // namespace engine
