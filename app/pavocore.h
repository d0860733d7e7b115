// Which directory holds the Core, and what it says about itself: the startup module, the
// version and the build descriptor.
#pragma once

#include "app/check_version.h"
#include "quoraxlib/text.h"

// The configured core_directory (taken as it is), else the installed Core that core.ini
// names when that directory exists, else the "Core" folder next to the program when it exists.
bool getCoreDirectory(quoraxlib::tstring& directory);
// Code/quorax/startup.py in the Core directory, or its "c" or "o" form; empty when none exists.
quoraxlib::tstring findStartupScript();
// The first line of the Core directory's version.txt.
bool getCoreVersion(Version& version);
// The trimmed git-descriptor.txt with CR LF line ends; kept once read, empty when unreadable.
quoraxlib::tstring getCoreDescriptor();
// Forgets the kept descriptor; tests call it between Core directories, the programs never do.
void resetCoreDescriptor();

// The data directory's core.ini, where the installer records the installed Core; empty when
// there is no data directory.
quoraxlib::tstring getCoreIniPath();
// The last "location" of the "[install]" section of core.ini; false when there is none.
bool readInstalledCoreLocation(quoraxlib::tstring& location);
