// A process command line: the program, switches ("--name" or "--name=value", also with one "-")
// and plain arguments. A lone "--" ends the switches; everything after it is a plain argument.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class CommandLine {
public:
    static std::shared_ptr<CommandLine> create();

    // The process-wide command line of the program (built once at start-up, read by the
    // settings builder and the client handler); null until set.
    static std::shared_ptr<CommandLine> getProcessCommandLine();
    static void setProcessCommandLine(std::shared_ptr<CommandLine> commandLine);

    // argv[0] is the program; the texts are UTF-8. Replaces anything parsed before.
    void initFromArgv(int argc, const char* const* argv);
    void initFromList(const std::vector<std::wstring>& argv);

    std::wstring getProgram() const { return program_; }
    // Switch names compare exactly; a switch given twice keeps its last value.
    bool hasSwitch(const std::wstring& name) const;
    std::wstring getSwitchValue(const std::wstring& name) const;
    bool hasSwitches() const { return !switches_.empty(); }
    // Every switch by name, with its value (empty when it has none).
    const std::map<std::wstring, std::wstring>& getSwitches() const { return switches_; }
    const std::vector<std::wstring>& getArguments() const { return arguments_; }
    bool hasArguments() const { return !arguments_.empty(); }
    // The whole line as given, program first.
    const std::vector<std::wstring>& getArgv() const { return argv_; }

private:
    std::wstring program_;
    std::map<std::wstring, std::wstring> switches_;
    std::vector<std::wstring> arguments_;
    std::vector<std::wstring> argv_;
};

using CommandLineRef = std::shared_ptr<CommandLine>;

}  // namespace engine
