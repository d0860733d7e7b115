#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/webkit/hardware_acceleration.h"

namespace engine::webkit {

Acceleration chooseAcceleration(const char* override, bool renderNodePresent) {
    if (override && std::strcmp(override, "always") == 0)
        return Acceleration::Always;
    if (override && std::strcmp(override, "never") == 0)
        return Acceleration::Never;
    return renderNodePresent ? Acceleration::Default : Acceleration::Never;
}

bool renderNodePresent() {
    DIR* directory = opendir("/dev/dri");
    if (!directory)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(directory)) {
        if (std::strncmp(entry->d_name, "renderD", 7) != 0)
            continue;
        const int node = open(("/dev/dri/" + std::string(entry->d_name)).c_str(), O_RDWR | O_CLOEXEC);
        if (node >= 0) {
            close(node);
            found = true;
            break;
        }
    }
    closedir(directory);
    return found;
}

Acceleration accelerationForThisMachine() {
    return chooseAcceleration(std::getenv("PAVO_HARDWARE_ACCELERATION"), renderNodePresent());
}

}  // namespace engine::webkit
