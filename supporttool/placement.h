// Where the dialog goes: centred on the work area of the monitor nearest the main window.
#pragma once

#include <vector>

#include "supporttool/arguments.h"

namespace supporttool {

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect&) const = default;
};

struct ScreenPoint {
    int x = 0, y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// The index of the monitor that shares the largest area with parent, or when none overlaps it
// the one closest to it; primary for an empty rectangle (all four 0). -1 without monitors.
int nearestMonitor(const std::vector<ScreenRect>& monitors, int primary, const ParentRect& parent);

// The top-left corner that centres a width x height window in work, halves rounded toward 0.
ScreenPoint centreIn(const ScreenRect& work, int width, int height);

}  // namespace supporttool
