// Where the directories installed with the program are, in both layouts it runs from.
#include "quoraxlib/directories.h"

namespace quoraxlib {

tstring getProgramPartDirectory(const tstring& name) {
    const tstring program = getModuleDirectory();
    if (program.empty())
        return tstring();
    const tstring beside = joinPath(program, name);
    if (isDirectory(beside))
        return beside;
    const tstring prefix = splitPath(program).first;
    for (const tstring& candidate : {joinPath(prefix, L"lib/pavo", name), joinPath(prefix, name)})
        if (isDirectory(candidate))
            return candidate;
    return beside;
}

}  // namespace quoraxlib
