#include "supporttool/placement.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace supporttool {

namespace {

// Edges as 64-bit values, so that rectangles near the ends of the 32-bit range cannot overflow.
struct Edges {
    std::int64_t left, top, right, bottom;
};

Edges edgesOf(const ScreenRect& rect) {
    return {rect.x, rect.y, std::int64_t{rect.x} + rect.width, std::int64_t{rect.y} + rect.height};
}

Edges edgesOf(const ParentRect& rect) {
    return {std::min(rect.left, rect.right), std::min(rect.top, rect.bottom), std::max(rect.left, rect.right),
            std::max(rect.top, rect.bottom)};
}

std::int64_t overlap(std::int64_t lowA, std::int64_t highA, std::int64_t lowB, std::int64_t highB) {
    return std::max<std::int64_t>(0, std::min(highA, highB) - std::max(lowA, lowB));
}

std::int64_t gap(std::int64_t lowA, std::int64_t highA, std::int64_t lowB, std::int64_t highB) {
    return std::max<std::int64_t>({0, lowB - highA, lowA - highB});
}

}  // namespace

int nearestMonitor(const std::vector<ScreenRect>& monitors, int primary, const ParentRect& parent) {
    if (monitors.empty())
        return -1;
    if (parent.isEmpty())
        return primary >= 0 && static_cast<std::size_t>(primary) < monitors.size() ? primary : 0;

    const Edges window = edgesOf(parent);
    int best = -1;
    std::int64_t bestArea = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Edges monitor = edgesOf(monitors[i]);
        const std::int64_t area = overlap(window.left, window.right, monitor.left, monitor.right) *
                                  overlap(window.top, window.bottom, monitor.top, monitor.bottom);
        if (area > bestArea) {
            bestArea = area;
            best = static_cast<int>(i);
        }
    }
    if (best >= 0)
        return best;

    // Nothing overlaps (or the rectangle has no area): the monitor at the shortest distance.
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Edges monitor = edgesOf(monitors[i]);
        const double dx = static_cast<double>(gap(window.left, window.right, monitor.left, monitor.right));
        const double dy = static_cast<double>(gap(window.top, window.bottom, monitor.top, monitor.bottom));
        const double distance = dx * dx + dy * dy;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(i);
        }
    }
    return best;
}

ScreenPoint centreIn(const ScreenRect& work, int width, int height) {
    return {work.x + (work.width - width) / 2, work.y + (work.height - height) / 2};
}

}  // namespace supporttool
