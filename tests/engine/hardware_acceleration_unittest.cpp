// The compositing policy: never on a machine without a GPU render node, unless overridden.
#include <gtest/gtest.h>

#include "engine/webkit/hardware_acceleration.h"

namespace {

using engine::webkit::Acceleration;
using engine::webkit::chooseAcceleration;

TEST(HardwareAcceleration, RenderNodeDecidesUnlessOverridden) {
    struct Case {
        const char* override;
        bool renderNode;
        Acceleration expected;
    } cases[] = {
        {nullptr, true, Acceleration::Default},  {nullptr, false, Acceleration::Never},
        {"always", false, Acceleration::Always}, {"always", true, Acceleration::Always},
        {"never", true, Acceleration::Never},    {"", true, Acceleration::Default},
        {"ALWAYS", false, Acceleration::Never},  {"on", true, Acceleration::Default},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseAcceleration(c.override, c.renderNode), c.expected)
            << (c.override ? c.override : "(none)") << " " << c.renderNode;
}

}  // namespace
