// Whether the main program is still running, and the wait for it to end.
#pragma once

#include <functional>

#include "quoraxlib/text.h"

namespace supporttool {

enum class ProcessCheck { NotRunning, Running, Failed };

// Looks through the processes listed under processRoot (the system's process directory in the
// program; a prepared tree in tests) for one whose executable's file name equals programName,
// compared without regard to case. Processes that cannot be inspected are skipped; Failed when
// the list itself cannot be read.
ProcessCheck findProgram(const quoraxlib::tstring& processRoot, const quoraxlib::tstring& programName);

// Up to 20 checks of the system's processes, 250 ms apart: returns as soon as no process of
// programName runs or a check fails, and right after the last check regardless.
void waitForProgramEnd(const quoraxlib::tstring& programName);
// The same wait over any check, with pause run between two checks; the number of checks made.
int waitForProgramEnd(const std::function<ProcessCheck()>& check, const std::function<void()>& pause);

}  // namespace supporttool
