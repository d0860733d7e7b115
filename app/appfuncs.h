// The configuration store: read once per process from config.json next to the program,
// config.json in the data directory and .pavoconfig in the home directory, later files
// overriding earlier ones key by key.
#pragma once

#include <vector>

#include "quoraxlib/text.h"

// Reads the files unless a complete read has happened; a read stopped by an unreadable or
// malformed file stores nothing and is tried again by the next call. Safe on any thread.
void readConfig();

// Each getter reads the configuration first and returns a copy.
quoraxlib::tstring getUiUrlSetting();          // "ui_url", default "pavo://resources/index.html"
quoraxlib::tstring getCoreDirectorySetting();  // "core_directory", default empty
quoraxlib::tstring getUpdateUrlSetting();      // "update_url", default empty
// "beacon_url", default empty: no exit beacon is sent unless the configuration names its address
quoraxlib::tstring getBeaconUrlSetting();
bool getDebugSetting();  // "debug", default false
// "trusted_origins", default none: the listed origins in originOf's form. An entry that is not
// a bare origin text is logged when the files are read and left out.
std::vector<quoraxlib::tstring> getTrustedOriginsSetting();

// Forgets the stored configuration so that the next call reads the files again. Tests call it
// after changing the files or HOME; the programs never do.
void resetConfig();
