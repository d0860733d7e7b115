#include "extensions/prober/sqlnormalize.h"

#include <cstring>

namespace prober {

namespace {
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool startsInList(const char* at) {
    return (at[0] == 'I' || at[0] == 'i') && (at[1] == 'N' || at[1] == 'n') && at[2] == ' ' && at[3] == '(';
}
}  // namespace

std::string normalizeStatement(const char* text) {
    std::string out;
    out.reserve(std::strlen(text) + 1);
    const char* at = text;
    while (*at) {
        if (startsInList(at)) {
            out += "IN (#";
            at += 4;
            while (*at && *at != ')')
                ++at;
        } else if (at[0] == ' ' && isDigit(at[1])) {
            out += " #";
            ++at;
            while (isDigit(*at))
                ++at;
        } else {
            out += *at++;
        }
    }
    return out;
}

}  // namespace prober
