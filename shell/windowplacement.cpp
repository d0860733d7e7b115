#include "shell/windowplacement.h"

#include <algorithm>
#include <limits>

#include "app/programkey.h"
#include "quoraxlib/log.h"
#include "quoraxlib/registry.h"

namespace shell {

namespace {

constexpr wchar_t kValueName[] = L"WindowPosition";

void put(std::array<std::uint8_t, kPlacementSize>& bytes, std::size_t field, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i)
        bytes[field * 4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get(const std::array<std::uint8_t, kPlacementSize>& bytes, std::size_t field) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= std::uint32_t{bytes[field * 4 + i]} << (8 * i);
    return value;
}

std::int32_t signedOf(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}

// Distance along one axis between two ranges; 0 when they overlap.
std::int64_t gap(std::int64_t lowA, std::int64_t highA, std::int64_t lowB, std::int64_t highB) {
    if (highA <= lowB)
        return lowB - highA;
    if (highB <= lowA)
        return lowA - highB;
    return 0;
}

bool meets(const WindowRect& a, const WindowRect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

std::array<std::uint8_t, kPlacementSize> encodePlacement(const WindowPlacement& placement) {
    std::array<std::uint8_t, kPlacementSize> bytes{};
    const std::uint32_t fields[] = {
        placement.length,
        placement.flags,
        placement.showCommand,
        static_cast<std::uint32_t>(placement.minX),
        static_cast<std::uint32_t>(placement.minY),
        static_cast<std::uint32_t>(placement.maxX),
        static_cast<std::uint32_t>(placement.maxY),
        static_cast<std::uint32_t>(placement.normal.left),
        static_cast<std::uint32_t>(placement.normal.top),
        static_cast<std::uint32_t>(placement.normal.right),
        static_cast<std::uint32_t>(placement.normal.bottom),
    };
    for (std::size_t i = 0; i < std::size(fields); ++i)
        put(bytes, i, fields[i]);
    return bytes;
}

WindowPlacement decodePlacement(const std::array<std::uint8_t, kPlacementSize>& bytes) {
    WindowPlacement placement;
    placement.length = get(bytes, 0);
    placement.flags = get(bytes, 1);
    placement.showCommand = get(bytes, 2);
    placement.minX = signedOf(get(bytes, 3));
    placement.minY = signedOf(get(bytes, 4));
    placement.maxX = signedOf(get(bytes, 5));
    placement.maxY = signedOf(get(bytes, 6));
    placement.normal = {signedOf(get(bytes, 7)), signedOf(get(bytes, 8)), signedOf(get(bytes, 9)),
                        signedOf(get(bytes, 10))};
    return placement;
}

std::optional<WindowPlacement> AppReadWindowPosition() {
    using quoraxlib::RegistryAccess;
    using quoraxlib::RegistryKey;
    {
        RegistryKey old;
        if (old.open(kProgramRegistryKey, RegistryAccess::Write) == quoraxlib::registry_error::kSuccess) {
            for (const wchar_t* name : {L"WindowTop", L"WindowLeft", L"WindowWidth", L"WindowHeight"})
                old.deleteValue(name);
        }
    }
    RegistryKey key;
    long error = key.open(kProgramRegistryKey, RegistryAccess::Read);
    if (error != quoraxlib::registry_error::kSuccess) {
        QLOG(L"Unable to open registry key for read: %s, error: %ld", kProgramRegistryKey, error);
        return std::nullopt;
    }
    std::array<std::uint8_t, kPlacementSize> bytes{};
    error = key.readStruct(kValueName, bytes);
    if (error != quoraxlib::registry_error::kSuccess) {
        QLOG(L"Unable to read saved window position, error %ld", error);
        return std::nullopt;
    }
    const WindowPlacement stored = decodePlacement(bytes);
    WindowPlacement placement;
    placement.showCommand = stored.showCommand == kShowMaximized ? kShowMaximized : kShowNormal;
    placement.maxX = stored.maxX;
    placement.maxY = stored.maxY;
    placement.normal = stored.normal;
    return placement;
}

void AppSaveWindowPosition(const WindowPlacement& placement) {
    quoraxlib::RegistryKey key;
    const long error = key.create(kProgramRegistryKey, quoraxlib::RegistryAccess::Write);
    if (error != quoraxlib::registry_error::kSuccess) {
        QLOG(L"Unable to open registry key for write: %s, error: %ld", kProgramRegistryKey, error);
        return;
    }
    const std::array<std::uint8_t, kPlacementSize> bytes = encodePlacement(placement);
    if (key.writeBinary(kValueName, bytes.data(), bytes.size()) != quoraxlib::registry_error::kSuccess)
        QLOG(L"Unable to save window position");
}

WindowRect keepOnScreen(const WindowRect& rect, const std::vector<WindowRect>& monitors) {
    if (monitors.empty() ||
        std::any_of(monitors.begin(), monitors.end(), [&](const WindowRect& monitor) { return meets(rect, monitor); }))
        return rect;
    const WindowRect* nearest = nullptr;
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    for (const WindowRect& monitor : monitors) {
        const std::int64_t dx = gap(rect.left, rect.right, monitor.left, monitor.right);
        const std::int64_t dy = gap(rect.top, rect.bottom, monitor.top, monitor.bottom);
        const std::int64_t distance = dx * dx + dy * dy;
        if (distance < best) {
            best = distance;
            nearest = &monitor;
        }
    }
    const std::int32_t width = std::min(rect.width(), nearest->width());
    const std::int32_t height = std::min(rect.height(), nearest->height());
    const std::int32_t left = std::clamp(rect.left, nearest->left, nearest->right - width);
    const std::int32_t top = std::clamp(rect.top, nearest->top, nearest->bottom - height);
    return {left, top, left + width, top + height};
}

}  // namespace shell
