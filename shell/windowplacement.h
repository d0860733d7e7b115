// The saved window position: a 44-byte placement record ("WindowPosition" under the program's
// key) of little-endian 32-bit fields, as the desktop's own placement record is laid out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace shell {

struct WindowRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    bool operator==(const WindowRect&) const = default;
};

inline constexpr std::uint32_t kShowNormal = 1;
inline constexpr std::uint32_t kShowMinimized = 2;
inline constexpr std::uint32_t kShowMaximized = 3;
inline constexpr std::size_t kPlacementSize = 44;

struct WindowPlacement {
    std::uint32_t length = kPlacementSize;
    std::uint32_t flags = 0;
    std::uint32_t showCommand = kShowNormal;
    std::int32_t minX = -1;  // -1, -1: no minimised position
    std::int32_t minY = -1;
    std::int32_t maxX = -1;
    std::int32_t maxY = -1;
    WindowRect normal;
    bool operator==(const WindowPlacement&) const = default;
};

// Fields in order: length, flags, show command, minimised x, y, maximised x, y, normal left,
// top, right, bottom.
std::array<std::uint8_t, kPlacementSize> encodePlacement(const WindowPlacement& placement);
WindowPlacement decodePlacement(const std::array<std::uint8_t, kPlacementSize>& bytes);

// Deletes the old "WindowTop"/"WindowLeft"/"WindowWidth"/"WindowHeight" values, then reads the
// record: length 44, flags 0, maximised or normal as stored, no minimised position. Nothing
// (logged) when the key or the value cannot be read or the value is not 44 bytes (error 234).
std::optional<WindowPlacement> AppReadWindowPosition();
// Creates the key when needed; failures are logged.
void AppSaveWindowPosition(const WindowPlacement& placement);

// A rectangle that meets no monitor is moved (and shrunk if it must) onto the nearest one, so
// a window saved on a monitor that is gone opens where it can be seen. Unchanged otherwise,
// and when there are no monitors.
WindowRect keepOnScreen(const WindowRect& rect, const std::vector<WindowRect>& monitors);

}  // namespace shell
