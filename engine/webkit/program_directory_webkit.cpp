#include "engine/program_directory.h"

#include "quoraxlib/directories.h"

namespace engine {

std::wstring getProgramDirectory() {
    return quoraxlib::getModuleDirectory();
}

}  // namespace engine
