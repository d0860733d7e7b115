// The number badge on the program's launcher entry (the taskbar overlay elsewhere).
#pragma once

namespace desktop {

// 0 removes the badge; any other number is shown as it is. Failures are logged.
void setBadgeNumber(int number);

}  // namespace desktop
