// Reading and merging the JSON configuration files.
#include "app/appfuncs.h"

#include <json/json.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/origin.h"
#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"

using quoraxlib::tstring;

namespace {

constexpr const wchar_t* kDefaultUiUrl = L"pavo://resources/index.html";

struct Config {
    tstring uiUrl;
    tstring coreDirectory;
    tstring updateUrl;
    tstring beaconUrl;  // empty: no beacon without the user's own setting
    bool debug = false;
    std::vector<tstring> trustedOrigins;
};

std::mutex gConfigLock;
Config gConfig;            // guarded by gConfigLock, written once per complete read
bool gConfigRead = false;  // guarded by gConfigLock

// In reading order. A candidate whose directory is unknown is left out rather than looked
// for at the file system's root.
std::vector<tstring> candidatePaths() {
    std::vector<tstring> paths;
    const std::pair<tstring, const wchar_t*> candidates[] = {
        {quoraxlib::getModuleDirectory(), L"config.json"},
        {quoraxlib::getDataDirectory(), L"config.json"},
        {quoraxlib::getHomeDirectory(), L".pavoconfig"},
    };
    for (const auto& [directory, name] : candidates) {
        if (!directory.empty())
            paths.push_back(quoraxlib::joinPath(directory, name));
    }
    return paths;
}

bool readWholeFile(const tstring& path, std::string& bytes) {
    std::FILE* file = std::fopen(quoraxlib::toNarrow(path, true).c_str(), "rb");
    if (!file)
        return false;
    char chunk[4096];
    std::size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, count);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// The library's default rules: comments allowed, text after the value ignored, a repeated key
// keeps its last value. False with the error text when the document does not parse.
bool parseJson(const std::string& bytes, Json::Value& value, std::string& error) {
    try {
        const Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        return reader->parse(bytes.data(), bytes.data() + bytes.size(), &value, &error);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

void logConversionError(const std::exception& e) {
    QLOG(L"Error in processing config file(s), probably a required value is missing: %s",
         quoraxlib::toWide(e.what(), true).c_str());
}

// An optional text member; one that cannot be a text (an array or object) counts as absent.
void readTextMember(const Json::Value& root, const char* name, tstring& value) {
    if (!root.isMember(name))
        return;
    try {
        value = quoraxlib::toWide(root[name].asString(), true);
    } catch (const Json::Exception& e) {
        logConversionError(e);
    }
}

void readTrustedOrigins(const Json::Value& root, std::vector<tstring>& origins) {
    if (!root.isMember("trusted_origins"))
        return;
    const Json::Value& list = root["trusted_origins"];
    if (!list.isArray()) {
        QLOG(L"Ignoring trusted_origins: it is not a list of origins.");
        return;
    }
    for (const Json::Value& entry : list) {
        const tstring text = entry.isString() ? quoraxlib::toWide(entry.asString(), true) : tstring();
        const tstring origin = originFromSetting(text);
        const tstring reason = origin.empty() ? tstring() : untrustedReason(text);
        if (!reason.empty()) {
            QLOG(L"Ignoring the trusted_origins entry %s: %s.", text.c_str(), reason.c_str());
        } else if (origin.empty()) {
            Json::StreamWriterBuilder writer;
            writer["indentation"] = "";
            QLOG(L"Ignoring a trusted_origins entry that is not an origin: %hs",
                 Json::writeString(writer, entry).c_str());
        } else {
            origins.push_back(origin);
        }
    }
}

}  // namespace

void readConfig() {
    std::lock_guard<std::mutex> lock(gConfigLock);
    if (gConfigRead)
        return;

    Json::Value root(Json::objectValue);
    for (const tstring& path : candidatePaths()) {
        if (!quoraxlib::pathExists(path))
            continue;
        std::string bytes;
        if (!readWholeFile(path, bytes)) {
            QLOG(L"Unable to open config file: %s", path.c_str());
            return;
        }
        Json::Value document;
        std::string error;
        if (!parseJson(bytes, document, error)) {
            QLOG(L"Error parsing config file %s: %s", path.c_str(),
                 quoraxlib::trim(quoraxlib::toWide(error, true), L" \t\r\n").c_str());
            return;
        }
        if (!document.isObject()) {
            QLOG(L"Error in processesing config file %s, probably incorrect format.", path.c_str());
            continue;
        }
        for (const std::string& name : document.getMemberNames())
            root[name] = document[name];
    }

    Config config;
    try {
        config.uiUrl =
            root.isMember("ui_url") ? quoraxlib::toWide(root["ui_url"].asString(), true) : tstring(kDefaultUiUrl);
        config.debug = root.isMember("debug") && root["debug"].asBool();
    } catch (const Json::Exception& e) {
        logConversionError(e);
    }
    readTextMember(root, "core_directory", config.coreDirectory);
    readTextMember(root, "update_url", config.updateUrl);
    readTextMember(root, "beacon_url", config.beaconUrl);
    readTrustedOrigins(root, config.trustedOrigins);
    const tstring uiReason = config.uiUrl.empty() ? tstring() : untrustedReason(config.uiUrl);
    if (!uiReason.empty()) {
        QLOG(L"Ignoring the ui_url %s: %s; the bundled UI is shown.", config.uiUrl.c_str(), uiReason.c_str());
        config.uiUrl = kDefaultUiUrl;
    }

    gConfig = config;
    gConfigRead = true;
    QLOG(L"Using UI url: %s", config.uiUrl.c_str());
}

namespace {

Config currentConfig() {
    readConfig();
    std::lock_guard<std::mutex> lock(gConfigLock);
    return gConfig;
}

}  // namespace

tstring getUiUrlSetting() {
    return currentConfig().uiUrl;
}

tstring getCoreDirectorySetting() {
    return currentConfig().coreDirectory;
}

tstring getUpdateUrlSetting() {
    return currentConfig().updateUrl;
}

tstring getBeaconUrlSetting() {
    return currentConfig().beaconUrl;
}

bool getDebugSetting() {
    return currentConfig().debug;
}

std::vector<tstring> getTrustedOriginsSetting() {
    return currentConfig().trustedOrigins;
}

void resetConfig() {
    std::lock_guard<std::mutex> lock(gConfigLock);
    gConfig = Config();
    gConfigRead = false;
}
