// The tool's command line: which job to run and the rectangle of the main program's window.
#pragma once

#include <cstdint>
#include <vector>

#include "quoraxlib/text.h"

namespace supporttool {

enum class Job { None, DeleteData, ZipLogs };

// Screen coordinates of the main program's window; all 0 when none was given.
struct ParentRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool isEmpty() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    bool operator==(const ParentRect&) const = default;
};

enum class ArgumentError {
    None,
    UnrecognizedParameter,  // badArgument names it
    NoFunction,
    MissingNumbers,  // fewer than four values after --parent-window: no box is shown
};

struct Arguments {
    Job job = Job::None;
    ParentRect parent;
    // Cleared by --no-wait-for-ok: the dialog closes by itself once the job has ended, for
    // scripts that run the tool unattended.
    bool waitForOk = true;
    // --help: the usage goes to standard output and nothing else happens.
    bool help = false;
};

struct ParseResult {
    ArgumentError error = ArgumentError::None;
    quoraxlib::tstring badArgument;
    Arguments arguments;
};

// arguments[0] is the program itself. Matching is exact and case-sensitive; the last job named
// wins and a later --parent-window replaces an earlier one.
ParseResult parseArguments(const std::vector<quoraxlib::tstring>& arguments);

// Reads a decimal integer as the C runtime's wcstol with a 32-bit long does: leading blanks and
// a sign allowed, anything after the digits ignored, 0 without digits, clamped to 32 bits.
std::int32_t readDecimal(const quoraxlib::tstring& text);

// The usage that --help prints.
extern const char kUsageText[];

// The error box's text for a failed parse; empty when no box is shown.
quoraxlib::tstring argumentErrorText(const ParseResult& result);

// The exit code for a failed parse, 0 when the tool goes on.
int argumentExitCode(const ParseResult& result);

}  // namespace supporttool
