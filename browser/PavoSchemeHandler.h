// Serves one pavo:// request from a file: "resources" from the "dist" folder beside the
// program, "userdata" from the data directory. Requests stay inside their base directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/resource_handler.h"

namespace browser {

// Where a pavo:// address leads; empty file when it is refused.
struct SchemeTarget {
    std::wstring host;
    std::wstring file;
    std::wstring mimeType;
};

// Maps the address to its file under the two base directories, refusing other hosts, malformed
// addresses and any path that leaves its base (also through a symbolic link). Directories lead
// to their "index.html". Does not open the file.
SchemeTarget mapSchemeUrl(const std::wstring& url, const std::wstring& resourcesBase, const std::wstring& userdataBase);

class PavoSchemeHandler : public engine::ResourceHandler {
public:
    // The base directories; the default ones are the program's "dist" and the data directory.
    PavoSchemeHandler();
    PavoSchemeHandler(std::wstring resourcesBase, std::wstring userdataBase);
    ~PavoSchemeHandler() override;
    PavoSchemeHandler(const PavoSchemeHandler&) = delete;
    PavoSchemeHandler& operator=(const PavoSchemeHandler&) = delete;

    bool ProcessRequest(const engine::RequestRef& request, const engine::CallbackRef& callback) override;
    void GetResponseHeaders(const engine::ResponseRef& response, std::int64_t& responseLength,
                            std::wstring& redirectUrl) override;
    bool ReadResponse(void* dataOut, int bytesToRead, int& bytesRead) override;
    void Cancel() override;

private:
    void closeFile();

    std::wstring resourcesBase_;
    std::wstring userdataBase_;
    std::FILE* file_ = nullptr;
    std::int64_t size_ = 0;
    std::wstring mimeType_;
    std::wstring host_;
};

}  // namespace browser
