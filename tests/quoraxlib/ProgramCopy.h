// Runs one test of the running test program from a copy of it placed in another directory,
// so that getModuleDirectory() (and whatever sits next to the program) is that directory
// and no other test sees the files put there. Such tests are named DISABLED_... so that
// only the copy runs them; the copy inherits the environment.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

inline bool runTestInProgramCopy(const std::string& directory, const std::string& test, std::string& output) {
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    const std::filesystem::path copy = std::filesystem::path(directory) / program.filename();
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (!std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, error))
        return false;
    const std::string command =
        "'" + copy.string() + "' --gtest_also_run_disabled_tests --gtest_filter='" + test + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return false;
    output.clear();
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, count);
    const int status = ::pclose(pipe);
    std::filesystem::remove(copy, error);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && output.find("[  PASSED  ] 1 test.") != std::string::npos;
}
