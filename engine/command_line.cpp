#include "engine/command_line.h"

#include <mutex>

#include "quoraxlib/text.h"

namespace engine {

namespace {

std::mutex processLineLock;
std::shared_ptr<CommandLine> processLine;  // guarded by processLineLock

}  // namespace

std::shared_ptr<CommandLine> CommandLine::create() {
    return std::make_shared<CommandLine>();
}

std::shared_ptr<CommandLine> CommandLine::getProcessCommandLine() {
    std::lock_guard<std::mutex> guard(processLineLock);
    return processLine;
}

void CommandLine::setProcessCommandLine(std::shared_ptr<CommandLine> commandLine) {
    std::lock_guard<std::mutex> guard(processLineLock);
    processLine = std::move(commandLine);
}

void CommandLine::initFromArgv(int argc, const char* const* argv) {
    std::vector<std::wstring> list;
    for (int i = 0; i < argc && argv; ++i)
        list.push_back(quoraxlib::toWide(argv[i] ? argv[i] : "", true));
    initFromList(list);
}

void CommandLine::initFromList(const std::vector<std::wstring>& argv) {
    program_.clear();
    switches_.clear();
    arguments_.clear();
    argv_ = argv;
    if (argv.empty())
        return;
    program_ = argv[0];
    bool switchesEnded = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::wstring& item = argv[i];
        if (!switchesEnded && item == L"--") {
            switchesEnded = true;
            continue;
        }
        // A lone "-" is a plain argument (it often names standard input).
        const std::size_t dashes = item.starts_with(L"--") ? 2 : item.starts_with(L"-") ? 1 : 0;
        if (switchesEnded || dashes == 0 || item.size() == dashes) {
            arguments_.push_back(item);
            continue;
        }
        const std::wstring body = item.substr(dashes);
        const std::size_t equals = body.find(L'=');
        if (equals == std::wstring::npos)
            switches_[body] = L"";
        else
            switches_[body.substr(0, equals)] = body.substr(equals + 1);
    }
}

bool CommandLine::hasSwitch(const std::wstring& name) const {
    return switches_.count(name) != 0;
}

std::wstring CommandLine::getSwitchValue(const std::wstring& name) const {
    const auto found = switches_.find(name);
    return found == switches_.end() ? std::wstring() : found->second;
}

}  // namespace engine
