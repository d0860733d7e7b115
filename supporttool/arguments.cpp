#include "supporttool/arguments.h"

#include <climits>
#include <cwchar>

#include "supporttool/resources.h"

namespace supporttool {

using quoraxlib::tstring;

ParseResult parseArguments(const std::vector<tstring>& arguments) {
    ParseResult result;
    Arguments& parsed = result.arguments;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const tstring& argument = arguments[i];
        if (argument == L"delete-data") {
            parsed.job = Job::DeleteData;
        } else if (argument == L"zip-logs") {
            parsed.job = Job::ZipLogs;
        } else if (argument == L"--help") {
            parsed.help = true;
            return result;
        } else if (argument == L"--no-wait-for-ok") {
            parsed.waitForOk = false;
        } else if (argument == L"--parent-window") {
            if (arguments.size() - i - 1 < 4) {
                result.error = ArgumentError::MissingNumbers;
                return result;
            }
            parsed.parent.left = readDecimal(arguments[i + 1]);
            parsed.parent.top = readDecimal(arguments[i + 2]);
            parsed.parent.right = readDecimal(arguments[i + 3]);
            parsed.parent.bottom = readDecimal(arguments[i + 4]);
            i += 4;
        } else {
            result.error = ArgumentError::UnrecognizedParameter;
            result.badArgument = argument;
            return result;
        }
    }
    if (parsed.job == Job::None)
        result.error = ArgumentError::NoFunction;
    return result;
}

const char kUsageText[] =
    "Usage: pavo-support-tool zip-logs|delete-data [--parent-window LEFT TOP RIGHT BOTTOM] [--no-wait-for-ok]\n"
    "Waits for Pavo to end, then does one job in a small dialog:\n"
    "\n"
    "  zip-logs         pack Pavo's log files into PavoLogs.zip on the desktop\n"
    "  delete-data      delete Pavo's data files\n"
    "  --parent-window LEFT TOP RIGHT BOTTOM\n"
    "                   centre the dialog on this screen rectangle (Pavo's window)\n"
    "  --no-wait-for-ok close the dialog by itself once the job has ended; exit code 2 when it failed\n"
    "  --help           show this help and exit\n";

std::int32_t readDecimal(const tstring& text) {
    const long value = std::wcstol(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

tstring argumentErrorText(const ParseResult& result) {
    switch (result.error) {
        case ArgumentError::UnrecognizedParameter:
            return quoraxlib::formatString(kUnrecognizedParameterFormat, result.badArgument.c_str());
        case ArgumentError::NoFunction: return kNoFunctionText;
        case ArgumentError::None:
        case ArgumentError::MissingNumbers: break;
    }
    return tstring();
}

int argumentExitCode(const ParseResult& result) {
    return result.error == ArgumentError::None ? 0 : 1;
}

}  // namespace supporttool
