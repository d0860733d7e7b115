// The error a native JavaScript method throws; the page sees an Error with exactly this text.
#pragma once

#include "quoraxlib/text.h"

class JSException {
public:
    explicit JSException(quoraxlib::tstring message) : message_(std::move(message)) {}
    const quoraxlib::tstring& message() const { return message_; }

private:
    quoraxlib::tstring message_;
};
