// Which hardware acceleration (compositing) policy the browser views get.
#pragma once

namespace engine::webkit {

enum class Acceleration { Default, Always, Never };

// WebKit composites every page with OpenGL by default. Without a GPU render node that GL is a
// software renderer, which about doubles the web processes' memory and slows their start: such a
// machine gets Never. `override` (PAVO_HARDWARE_ACCELERATION: "always" or "never") wins; any
// other text is ignored.
Acceleration chooseAcceleration(const char* override, bool renderNodePresent);

// Whether this machine has a GPU render node the process may open.
bool renderNodePresent();

// chooseAcceleration for this process and machine.
Acceleration accelerationForThisMachine();

}  // namespace engine::webkit
