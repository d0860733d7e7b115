#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quoraxlib/directories.h"
#include "quoraxlib/text.h"
#include "tests/quoraxlib/TempDir.h"

namespace {

using quoraxlib::tstring;
namespace fs = std::filesystem;

// Points the module directory elsewhere for one test, then back at the executable's own.
class ModuleDirectory {
public:
    explicit ModuleDirectory(const fs::path& directory) {
        quoraxlib::setModuleDirectory(quoraxlib::toWide(directory.string(), true));
    }
    ~ModuleDirectory() { quoraxlib::setModuleDirectory(tstring()); }
};

struct LayoutCase {
    const char* name;
    const char* program;                   // the program's directory below the root
    std::vector<const char*> directories;  // made below the root
    std::vector<const char*> files;        // ordinary files made below the root
    const char* dist;
    const char* core;
    const char* renderer;
    const char* python;
};

const LayoutCase kLayouts[] = {
    {"Installed",
     "usr/lib/pavo",
     {"usr/lib/pavo/dist", "usr/lib/pavo/Core", "usr/lib/pavo/renderer", "usr/lib/pavo/python", "usr/bin"},
     {},
     "usr/lib/pavo/dist",
     "usr/lib/pavo/Core",
     "usr/lib/pavo/renderer",
     "usr/lib/pavo/python"},
    {"BuildTree",
     "build/bin",
     {"build/bin/dist", "build/bin/Core", "build/lib/pavo/renderer", "build/python"},
     {},
     "build/bin/dist",
     "build/bin/Core",
     "build/lib/pavo/renderer",
     "build/python"},
    {"BesideWinsOverBuildPlaces",
     "b/bin",
     {"b/bin/renderer", "b/lib/pavo/renderer", "b/bin/python", "b/python"},
     {},
     "b/bin/dist",
     "b/bin/Core",
     "b/bin/renderer",
     "b/bin/python"},
    {"FilesAreNoDirectories",
     "b/bin",
     {"b/lib/pavo/renderer"},
     {"b/bin/renderer", "b/bin/dist"},
     "b/bin/dist",
     "b/bin/Core",
     "b/lib/pavo/renderer",
     "b/bin/python"},
    {"NothingInstalledNamesTheProgramsOwnPlace", "p", {}, {}, "p/dist", "p/Core", "p/renderer", "p/python"},
};

TEST(ProgramParts, FoundInBothLayouts) {
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(c.name);
        quoraxlib_test::TempDir root;
        for (const char* directory : c.directories)
            fs::create_directories(root.path() / directory);
        fs::create_directories(root.path() / c.program);
        for (const char* file : c.files)
            quoraxlib_test::writeFile(root.file(file), "x");
        ModuleDirectory module(root.path() / c.program);
        const std::pair<const char*, const char*> parts[] = {
            {"dist", c.dist}, {"Core", c.core}, {"renderer", c.renderer}, {"python", c.python}};
        for (const auto& [part, expected] : parts)
            EXPECT_EQ(quoraxlib::toNarrow(quoraxlib::getProgramPartDirectory(quoraxlib::toWide(part, true)), true),
                      root.file(expected))
                << part;
    }
}

TEST(ProgramParts, ModuleDirectoryIsTheNamedOneUntilCleared) {
    const tstring own = quoraxlib::getModuleDirectory();
    ASSERT_FALSE(own.empty());
    {
        ModuleDirectory module("/opt/pavo/lib/pavo/");
        EXPECT_EQ(quoraxlib::getModuleDirectory(), L"/opt/pavo/lib/pavo");
    }
    EXPECT_EQ(quoraxlib::getModuleDirectory(), own);
}

}  // namespace
