// A fresh home for one test: HOME, XDG_DATA_HOME and XDG_CONFIG_HOME point into a new
// temporary tree, the writable directory is looked up again, and everything is put back
// (and the tree removed) afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quoraxlib/directories.h"
#include "quoraxlib/text.h"
#include "tests/quoraxlib/TempDir.h"

class TempHome {
public:
    TempHome() : root_(directory_.path().string()) {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "USERPROFILE", "HOMEDRIVE", "HOMEPATH"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        quoraxlib::createDirectoryTree(wide(home()));
        ::setenv("HOME", home().c_str(), 1);
        ::setenv("XDG_DATA_HOME", data().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
        quoraxlib::resetWritableDirectory();
    }

    ~TempHome() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        quoraxlib::resetWritableDirectory();
    }

    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& root() const { return root_; }
    std::string home() const { return root_ + "/home"; }
    // XDG_DATA_HOME: the writable directory. Not created, so tests decide whether it exists.
    std::string data() const { return root_ + "/data"; }
    std::string config() const { return root_ + "/config"; }
    // The data directory below the writable one.
    std::string pluginDirectory() const { return data() + "/Quorax/Pavo/Data"; }

    static quoraxlib::tstring wide(const std::string& path) { return quoraxlib::toWide(path, true); }

    // Writes a file, creating its parent directories.
    static void writeFile(const std::string& path, const std::string& content) {
        quoraxlib::createDirectoryTree(quoraxlib::splitPath(wide(path)).first);
        quoraxlib_test::writeFile(path, content);
    }

    static std::string readFile(const std::string& path) { return quoraxlib_test::readFile(path); }

    static void writeFile(const quoraxlib::tstring& path, const std::string& content) {
        writeFile(quoraxlib::toNarrow(path, true), content);
    }
    static std::string readFile(const quoraxlib::tstring& path) { return readFile(quoraxlib::toNarrow(path, true)); }

private:
    quoraxlib_test::TempDir directory_;
    std::string root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
