#include "platform/desktopentry.h"

#include "quoraxlib/directories.h"
#include "quoraxlib/gobject_ptr_glib.h"

#include <gio/gio.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

namespace desktop {

using quoraxlib::GCharPtr;
using quoraxlib::GKeyFilePtr;

namespace {

constexpr const char* kEntryGroup = "Desktop Entry";
constexpr const char* kDefaultGroup = "Default Applications";
constexpr const char* kAddedGroup = "Added Associations";
constexpr const char* kRemovedGroup = "Removed Associations";

std::mutex lookupLock;
bool lookupDone = false;   // guarded by lookupLock
std::string lookupResult;  // guarded by lookupLock

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// The program an Exec line starts, with "%%" back to "%"; empty when it cannot be parsed.
std::string execProgram(const char* exec) {
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(exec, &argc, &argv, nullptr))
        return {};
    std::string program = argc > 0 ? argv[0] : "";
    g_strfreev(argv);
    for (size_t at = program.find("%%"); at != std::string::npos; at = program.find("%%", at + 1))
        program.erase(at, 1);
    if (!program.empty() && program[0] != '/') {
        GCharPtr found(g_find_program_in_path(program.c_str()));
        program = found ? found.get() : "";
    }
    return program;
}

std::vector<std::string> applicationDirectories() {
    std::vector<std::string> directories;
    GCharPtr user(g_build_filename(g_get_user_data_dir(), "applications", nullptr));
    directories.emplace_back(user.get());
    for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir) {
        GCharPtr path(g_build_filename(*dir, "applications", nullptr));
        directories.emplace_back(path.get());
    }
    return directories;
}

std::string searchDesktopEntry(const std::string& executable) {
    std::set<std::string> seen;
    for (const std::string& directory : applicationDirectories()) {
        GDir* dir = g_dir_open(directory.c_str(), 0, nullptr);
        if (!dir)
            continue;
        std::vector<std::string> names;
        while (const gchar* name = g_dir_read_name(dir)) {
            if (g_str_has_suffix(name, ".desktop"))
                names.emplace_back(name);
        }
        g_dir_close(dir);
        for (const std::string& name : names) {
            // The first directory that holds an id decides what that id is.
            if (!seen.insert(name).second)
                continue;
            gchar* text = nullptr;
            GCharPtr path(g_build_filename(directory.c_str(), name.c_str(), nullptr));
            if (!g_file_get_contents(path.get(), &text, nullptr, nullptr))
                continue;
            GCharPtr owned(text);
            if (desktopEntryRuns(text, executable))
                return name;
        }
    }
    return {};
}

std::vector<std::string> stringList(GKeyFile* file, const char* group, const char* key) {
    std::vector<std::string> list;
    gchar** values = g_key_file_get_string_list(file, group, key, nullptr, nullptr);
    for (gchar** value = values; value && *value; ++value) {
        if (**value)
            list.emplace_back(*value);
    }
    g_strfreev(values);
    return list;
}

void setStringList(GKeyFile* file, const char* group, const char* key, const std::vector<std::string>& list) {
    std::vector<const gchar*> values;
    values.reserve(list.size());
    for (const std::string& value : list)
        values.push_back(value.c_str());
    g_key_file_set_string_list(file, group, key, values.data(), values.size());
}

}  // namespace

std::string executablePath() {
    GCharPtr path(g_file_read_link("/proc/self/exe", nullptr));
    const std::string running = path ? std::string(path.get()) : std::string();
    const std::string directory = quoraxlib::toNarrow(quoraxlib::getModuleDirectory(), true);
    GCharPtr runningDirectory(g_path_get_dirname(running.c_str()));
    if (!running.empty() && directory == runningDirectory.get())
        return running;
    // A web process runs WebKit's own executable; the program is the one in the directory it
    // was told about.
    GCharPtr program(g_build_filename(directory.c_str(), kProgramFileName, nullptr));
    return g_file_test(program.get(), G_FILE_TEST_IS_EXECUTABLE) ? std::string(program.get()) : std::string();
}

std::string findDesktopEntryFor(const std::string& executable) {
    std::lock_guard<std::mutex> guard(lookupLock);
    if (!lookupDone) {
        lookupResult = executable.empty() ? std::string() : searchDesktopEntry(executable);
        lookupDone = true;
    }
    return lookupResult;
}

std::string desktopEntryId() {
    const std::string found = findDesktopEntryFor(executablePath());
    return found.empty() ? kPackagedDesktopEntryId : found;
}

std::string desktopEntryName(const std::string& id) {
    const std::string suffix = ".desktop";
    if (id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0)
        return id.substr(0, id.size() - suffix.size());
    return id;
}

void forgetDesktopEntryLookup() {
    std::lock_guard<std::mutex> guard(lookupLock);
    lookupDone = false;
    lookupResult.clear();
}

std::string quoteExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
        if (c == '%')
            quoted += '%';
    }
    return quoted + "\"";
}

bool desktopEntryRuns(const std::string& entryText, const std::string& executable) {
    GKeyFilePtr file(g_key_file_new());
    if (!g_key_file_load_from_data(file.get(), entryText.data(), entryText.size(), G_KEY_FILE_NONE, nullptr))
        return false;
    GCharPtr type(g_key_file_get_string(file.get(), kEntryGroup, "Type", nullptr));
    if (!type || g_strcmp0(type.get(), "Application") != 0)
        return false;
    if (g_key_file_get_boolean(file.get(), kEntryGroup, "Hidden", nullptr))
        return false;
    GCharPtr exec(g_key_file_get_string(file.get(), kEntryGroup, "Exec", nullptr));
    if (!exec)
        return false;
    const std::string program = execProgram(exec.get());
    return !program.empty() && realPath(program) == realPath(executable);
}

std::string buildDesktopEntry(const std::string& executable) {
    GKeyFilePtr file(g_key_file_new());
    g_key_file_set_string(file.get(), kEntryGroup, "Type", "Application");
    g_key_file_set_string(file.get(), kEntryGroup, "Name", "Pavo");
    g_key_file_set_string(file.get(), kEntryGroup, "GenericName", "Mail Client");
    g_key_file_set_string(file.get(), kEntryGroup, "Comment", "Read and write e-mail");
    g_key_file_set_string(file.get(), kEntryGroup, "Icon", "pavo");
    g_key_file_set_string(file.get(), kEntryGroup, "Exec", (quoteExecArgument(executable) + " %u").c_str());
    g_key_file_set_boolean(file.get(), kEntryGroup, "Terminal", FALSE);
    g_key_file_set_string(file.get(), kEntryGroup, "Categories", "Network;Email;");
    g_key_file_set_string(file.get(), kEntryGroup, "MimeType", (std::string(kMailtoType) + ";").c_str());
    gsize length = 0;
    GCharPtr text(g_key_file_to_data(file.get(), &length, nullptr));
    return std::string(text.get(), length);
}

bool updateMimeapps(const std::string& mimeapps, const std::string& id, std::string& result) {
    GKeyFilePtr file(g_key_file_new());
    const auto flags = static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
    if (!mimeapps.empty() && !g_key_file_load_from_data(file.get(), mimeapps.data(), mimeapps.size(), flags, nullptr))
        return false;

    setStringList(file.get(), kDefaultGroup, kMailtoType, {id});

    std::vector<std::string> added{id};
    for (const std::string& other : stringList(file.get(), kAddedGroup, kMailtoType)) {
        if (other != id)
            added.push_back(other);
    }
    setStringList(file.get(), kAddedGroup, kMailtoType, added);

    if (g_key_file_has_key(file.get(), kRemovedGroup, kMailtoType, nullptr)) {
        std::vector<std::string> removed;
        for (const std::string& other : stringList(file.get(), kRemovedGroup, kMailtoType)) {
            if (other != id)
                removed.push_back(other);
        }
        if (removed.empty())
            g_key_file_remove_key(file.get(), kRemovedGroup, kMailtoType, nullptr);
        else
            setStringList(file.get(), kRemovedGroup, kMailtoType, removed);
    }

    gsize length = 0;
    GCharPtr text(g_key_file_to_data(file.get(), &length, nullptr));
    result.assign(text.get(), length);
    return true;
}

}  // namespace desktop
