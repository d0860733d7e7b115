// The desktop services against a real session: a private bus, an unlocked gnome-keyring and
// temporary HOME and XDG directories (run-with-session.sh). Fakes on the bus stand in for the
// launcher, the notification daemon and the tray's watcher.
#include "fakebus.h"

#include "platform/badge.h"
#include "platform/credentials.h"
#include "platform/desktopentry.h"
#include "platform/mailclient.h"
#include "platform/notification.h"
#include "platform/opener.h"
#include "platform/protect.h"
#include "platform/trayicon.h"
#include "quoraxlib/log.h"
#include "quoraxlib/registry.h"
#include "tests/quoraxlib/TempDir.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using quoraxlib::tstring;

const wchar_t* const kKeyPath = L"HKEY_CURRENT_USER\\Software\\Quorax\\Pavo";

fs::path home() {
    return fs::path(std::getenv("HOME"));
}

using quoraxlib_test::readFile;

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every test starts with nothing stored and reads the log lines it caused.
class Session : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under run-with-session.sh";
        logPath_ = home() / "platform-test.log";
        fs::remove(logPath_);
        quoraxlib::logWriter().close();
        quoraxlib::logWriter().setPath(quoraxlib::toWide(logPath_.string(), true));
        ASSERT_TRUE(quoraxlib::logWriter().open());
        desktop::deleteCredentials(L"");
        fs::remove(logPath_);
        ASSERT_TRUE(quoraxlib::logWriter().open());
    }
    void TearDown() override { quoraxlib::logWriter().close(); }

    std::string log() const { return readFile(logPath_); }

    static long readBlob(std::vector<std::uint8_t>& bytes) {
        quoraxlib::RegistryKey key;
        const long result = key.open(kKeyPath, quoraxlib::RegistryAccess::Read);
        return result ? result : key.readBinary(L"Credentials", bytes);
    }

    fs::path logPath_;
};

using Credentials = Session;

TEST_F(Credentials, RoundTripAnotherAccountAndDelete) {
    struct Case {
        tstring account;
        tstring password;
    } cases[] = {
        {L"ann@example.com", L"secret"},
        {L"j\u00fcrgen@example.de", L"p\u00e4ss w\u00f6rd \u6f22\u5b57 \U0001F511"},
        {L"bob@example.com", L""},
    };
    for (const Case& c : cases) {
        desktop::setCredentials(c.account, c.password);
        EXPECT_EQ(desktop::getPassword(c.account), c.password);
        EXPECT_EQ(desktop::getPassword(c.account + L"x"), L"");
        EXPECT_EQ(desktop::getPassword(L"ANN@EXAMPLE.COM"), L"");
        desktop::deleteCredentials(L"someone else entirely");
        EXPECT_EQ(desktop::getPassword(c.account), L"");
    }
    EXPECT_EQ(log(), "");
}

TEST_F(Credentials, OneAccountAtATime) {
    desktop::setCredentials(L"first@example.com", L"one");
    desktop::setCredentials(L"second@example.com", L"two");
    EXPECT_EQ(desktop::getPassword(L"first@example.com"), L"");
    EXPECT_EQ(desktop::getPassword(L"second@example.com"), L"two");
    EXPECT_EQ(desktop::getPassword(L""), L"");
}

TEST_F(Credentials, NothingStoredIsQuiet) {
    EXPECT_EQ(desktop::getPassword(L"ann@example.com"), L"");
    desktop::deleteCredentials(L"ann@example.com");
    EXPECT_NE(
        log().find(
            "Unable to delete registry value: HKEY_CURRENT_USER\\Software\\Quorax\\Pavo\\Credentials, error code 2"),
        std::string::npos)
        << log();
    EXPECT_EQ(log().find("Error "), std::string::npos) << log();
}

TEST_F(Credentials, OldFileIsMigratedOnce) {
    const tstring account = L"old@example.com";
    const fs::path oldFile = home() / "old@example.com.pavop";
    std::vector<unsigned char> sealed;
    unsigned error = 0;
    const std::string password = "from the old file";
    ASSERT_TRUE(desktop::protectData(std::vector<unsigned char>(password.begin(), password.end()), sealed, error));
    writeFile(oldFile, std::string(sealed.begin(), sealed.end()));

    EXPECT_EQ(desktop::getPassword(account), L"from the old file");
    EXPECT_FALSE(fs::exists(oldFile));
    std::vector<std::uint8_t> blob;
    EXPECT_EQ(readBlob(blob), 0);
    EXPECT_EQ(desktop::getPassword(account), L"from the old file");
    EXPECT_EQ(desktop::getPassword(L"other@example.com"), L"");
}

TEST_F(Credentials, UnreadableBlobsGiveNothing) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* line;
        bool oldFileStays;
    } cases[] = {
        {"undecryptable old file", [] { writeFile(home() / "ann@example.com.pavop", std::string(60, 'x')); },
         "Unable to decrypt user's credentials.", true},
        {"damaged blob",
         [] {
             quoraxlib::RegistryKey key;
             key.create(kKeyPath, quoraxlib::RegistryAccess::Write);
             key.writeBinary(L"Credentials", "0123456789012345678901234567890123456789012345", 46);
         },
         "Unable to decrypt user's credentials.", false},
        {"value of the wrong type",
         [] {
             quoraxlib::RegistryKey key;
             key.create(kKeyPath, quoraxlib::RegistryAccess::Write);
             key.writeString(L"Credentials", L"not binary");
         },
         "Error getting registry value HKEY_CURRENT_USER\\Software\\Quorax\\Pavo\\Credentials, error code 1630", false},
    };
    for (const Case& c : cases) {
        desktop::setCredentials(L"ann@example.com", L"stored");
        fs::remove(logPath_);
        ASSERT_TRUE(quoraxlib::logWriter().open());
        c.prepare();
        EXPECT_EQ(desktop::getPassword(L"ann@example.com"), L"") << c.what;
        EXPECT_NE(log().find(c.line), std::string::npos) << c.what << ": " << log();
        EXPECT_EQ(fs::exists(home() / "ann@example.com.pavop"), c.oldFileStays) << c.what;
        fs::remove(home() / "ann@example.com.pavop");
    }
}

TEST_F(Credentials, PasswordNeverOnDiskInTheClear) {
    const std::string password = "Zq7-unmistakable-\xc3\xa9-password";
    desktop::setCredentials(L"ann@example.com", quoraxlib::toWide(password, true));
    ASSERT_EQ(desktop::getPassword(L"ann@example.com"), quoraxlib::toWide(password, true));
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home())) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        EXPECT_EQ(readFile(entry.path()).find(password), std::string::npos) << entry.path();
    }
    EXPECT_GT(files, 1);
}

// The keyring item that seals the credentials is what a keyring manager shows the user.
TEST_F(Credentials, KeyringItemIsDescribedAsTheCredentials) {
    desktop::setCredentials(L"ann@example.com", L"secret");
    static const SecretSchema schema = {
        "com.quorax.Pavo.MasterKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    GHashTable* attributes = secret_attributes_build(&schema, "purpose", "credentials", nullptr);
    GList* items = secret_service_search_sync(service, &schema, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
    ASSERT_NE(items, nullptr);
    for (GList* it = items; it; it = it->next) {
        gchar* label = secret_item_get_label(static_cast<SecretItem*>(it->data));
        EXPECT_STREQ(label, "PAVO CREDENTIALS");
        g_free(label);
    }
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(service);
}

// Run in a session of its own: the keyring stays locked afterwards.
TEST_F(Credentials, LockedKeyringFailsCleanly) {
    desktop::setCredentials(L"ann@example.com", L"before");
    std::vector<std::uint8_t> before;
    ASSERT_EQ(readBlob(before), 0);

    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
    ASSERT_NE(collection, nullptr);
    GList* objects = g_list_append(nullptr, collection);
    EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, nullptr), 1);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);

    EXPECT_FALSE(desktop::setCredentials(L"ann@example.com", L"after"));
    EXPECT_NE(log().find("credentials, win::setCredentials ("), std::string::npos) << log();
    EXPECT_NE(log().find("Failed to encrupt data, error "), std::string::npos) << log();
    std::vector<std::uint8_t> after;
    ASSERT_EQ(readBlob(after), 0);
    EXPECT_EQ(after, before);

    EXPECT_EQ(desktop::getPassword(L"ann@example.com"), L"");
    EXPECT_NE(log().find("Unable to decrypt user's credentials."), std::string::npos) << log();
}

using Launcher = Session;

TEST_F(Launcher, BadgeCountReachesTheLauncherEntry) {
    FakeBus launcher;
    launcher.listen("com.canonical.Unity.LauncherEntry");
    const std::string uri = "'application://" + desktop::desktopEntryId() + "'";
    struct Case {
        int number;
        const char* properties;
    } cases[] = {
        {5, "{'count': <int64 5>, 'count-visible': <true>}"},
        {0, "{'count': <int64 0>, 'count-visible': <false>}"},
        {-1, "{'count': <int64 -1>, 'count-visible': <true>}"},
    };
    size_t expected = 0;
    for (const Case& c : cases) {
        desktop::setBadgeNumber(c.number);
        ASSERT_TRUE(launcher.waitFor(++expected)) << c.number;
        const BusCall got = launcher.records().back();
        EXPECT_EQ(got.method, "Update");
        EXPECT_EQ(got.arguments, "(" + uri + ", " + c.properties + ")");
    }
    EXPECT_EQ(log(), "");
}

TEST_F(Launcher, BalloonIsANotificationCutToSize) {
    std::string failure;
    EXPECT_FALSE(desktop::showTrayNotification(L"nobody listens", L"and nothing breaks", &failure));
    EXPECT_NE(failure, "");

    FakeBus daemon;
    ASSERT_TRUE(daemon.serve(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' "
        "direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "</interface></node>",
        [](const std::string& method) -> GVariant* {
            if (method == "Notify")
                return g_variant_new("(u)", 7u);
            if (method == "GetCapabilities")
                return g_variant_new_parsed("(['body'],)");
            if (method == "GetServerInformation")
                return g_variant_new("(ssss)", "fake", "test", "1", "1.2");
            return nullptr;
        }));

    EXPECT_TRUE(desktop::showTrayNotification(tstring(100, L'T'), tstring(300, L'b') + L"\u00e9", &failure));
    std::string notify;
    for (const BusCall& call : daemon.records()) {
        if (call.method == "Notify")
            notify = call.arguments;
    }
    EXPECT_NE(notify.find("'Pavo'"), std::string::npos) << notify;
    const auto quoted = [](std::size_t count, char c) { return std::string(1, '\'').append(count, c).append(1, '\''); };
    EXPECT_NE(notify.find(quoted(63, 'T')), std::string::npos) << notify;
    EXPECT_NE(notify.find(quoted(255, 'b')), std::string::npos) << notify;
    EXPECT_EQ(notify.find(std::string(64, 'T')), std::string::npos);
    EXPECT_EQ(notify.find(std::string(256, 'b')), std::string::npos);
    EXPECT_EQ(log(), "");
}

using MailClient = Session;

TEST_F(MailClient, OwnEntryBecomesTheDefaultAndStaysSo) {
    const fs::path applications = fs::path(std::getenv("XDG_DATA_HOME")) / "applications";
    const fs::path packaged = fs::path(std::getenv("XDG_DATA_DIRS")) / "applications" / "pavo.desktop";
    const fs::path mimeapps = fs::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list";
    const std::string packagedText = "[Desktop Entry]\nType=Application\nName=Pavo\nExec=/usr/bin/pavo %u\n";
    writeFile(packaged, packagedText);
    writeFile(mimeapps, "[Default Applications]\ntext/html=firefox.desktop;\n");
    desktop::forgetDesktopEntryLookup();

    desktop::setAsDefaultMailClient();
    const std::string entry = readFile(applications / "pavo-local.desktop");
    EXPECT_TRUE(desktop::desktopEntryRuns(entry, desktop::executablePath())) << entry;
    EXPECT_FALSE(fs::exists(applications / "pavo.desktop"));
    EXPECT_EQ(readFile(packaged), packagedText);
    const std::string list = readFile(mimeapps);
    EXPECT_NE(list.find("text/html=firefox.desktop;"), std::string::npos) << list;
    EXPECT_NE(list.find("x-scheme-handler/mailto=pavo-local.desktop;"), std::string::npos) << list;
    EXPECT_EQ(desktop::desktopEntryId(), "pavo-local.desktop");

    const auto stamp = fs::last_write_time(mimeapps);
    desktop::setAsDefaultMailClient();
    EXPECT_EQ(readFile(applications / "pavo-local.desktop"), entry);
    EXPECT_EQ(readFile(mimeapps), list);
    EXPECT_EQ(fs::last_write_time(mimeapps), stamp);
    EXPECT_EQ(log(), "");
    fs::remove(packaged);
    fs::remove(applications / "pavo-local.desktop");
    fs::remove(mimeapps);
    desktop::forgetDesktopEntryLookup();
}

TEST_F(MailClient, InstalledEntryOfThisProgramIsUsedAsItIs) {
    const fs::path packaged = fs::path(std::getenv("XDG_DATA_DIRS")) / "applications" / "pavo.desktop";
    const fs::path mimeapps = fs::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list";
    writeFile(packaged, "[Desktop Entry]\nType=Application\nName=Pavo\nExec=" +
                            desktop::quoteExecArgument(desktop::executablePath()) + " %u\n");
    desktop::forgetDesktopEntryLookup();

    desktop::setAsDefaultMailClient();
    EXPECT_FALSE(fs::exists(fs::path(std::getenv("XDG_DATA_HOME")) / "applications" / "pavo-local.desktop"));
    EXPECT_NE(readFile(mimeapps).find("x-scheme-handler/mailto=pavo.desktop;"), std::string::npos)
        << readFile(mimeapps);
    fs::remove(packaged);
    fs::remove(mimeapps);
    desktop::forgetDesktopEntryLookup();
}

TEST_F(MailClient, UnreadableListIsLeftAlone) {
    const fs::path mimeapps = fs::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list";
    fs::create_directories(mimeapps);
    desktop::setAsDefaultMailClient();
    EXPECT_NE(log().find("Unable to open mailto registry key, error "), std::string::npos) << log();
    EXPECT_TRUE(fs::is_directory(mimeapps));
    fs::remove(mimeapps);
}

// The session has no applications installed, so nothing can be launched for real.
TEST_F(Session, OpenerReportsFailuresAsShellCodes) {
    const fs::path document = home() / "Documents" / "letter.odt";
    writeFile(document, "not really");
    struct Case {
        int result;
        int expected;
    } cases[] = {
        {desktop::shellOpenPath(quoraxlib::toWide(document.string(), true)), desktop::kShellNoAssociation},
        {desktop::shellOpenPath(L"/nonexistent/letter.odt"), desktop::kShellFileNotFound},
        {desktop::shellOpenPath(L""), desktop::kShellFileNotFound},
        {desktop::shellOpenUrl(L"file:///etc/passwd"), desktop::kShellAccessDenied},
        {desktop::shellOpenUrl(L"https://example.com/"), desktop::kShellNoAssociation},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected);

    // The cause comes in the system's own words, not as the code.
    quoraxlib::tstring cause;
    EXPECT_EQ(desktop::shellOpenPath(quoraxlib::toWide(document.string(), true), &cause), desktop::kShellNoAssociation);
    EXPECT_FALSE(cause.empty());
    EXPECT_EQ(cause.find(L"31"), quoraxlib::tstring::npos) << quoraxlib::toNarrow(cause, true);
    EXPECT_EQ(desktop::shellOpenPath(L"/nonexistent/letter.odt", &cause), desktop::kShellFileNotFound);
    EXPECT_EQ(cause, L"No such file or directory");
}

using Tray = Session;

TEST_F(Tray, WithoutAnyHostThereIsNoIcon) {
    desktop::TrayIcon icon;
    EXPECT_FALSE(icon.add(L"Pavo", "mail-unread", [](const std::string&) {}));
    EXPECT_FALSE(icon.isShown());
    EXPECT_FALSE(icon.remove());
}

TEST_F(Tray, StatusNotifierItemRegistersAndActivates) {
    FakeBus watcher;
    ASSERT_TRUE(watcher.serve("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                              "<node><interface name='org.kde.StatusNotifierWatcher'>"
                              "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
                              "</interface></node>",
                              [](const std::string&) -> GVariant* { return nullptr; }));

    int activations = 0;
    desktop::TrayIcon icon;
    std::string token = "unset";
    ASSERT_TRUE(icon.add(L"Pavo", "mail-unread", [&](const std::string& given) {
        ++activations;
        token = given;
    }));
    EXPECT_TRUE(icon.isShown());
    ASSERT_TRUE(watcher.waitFor(1));
    const std::string registered = watcher.records().front().arguments;
    ASSERT_EQ(registered.rfind("('org.kde.StatusNotifierItem-", 0), 0u) << registered;
    const std::string name = registered.substr(2, registered.size() - 5);

    // Woken by the item's D-Bus call, or at the latest by the limit.
    const auto waitForActivations = [&](int count) {
        bool late = false;
        const guint limit = g_timeout_add_seconds(
            10,
            [](gpointer late) -> gboolean {
                *static_cast<bool*>(late) = true;
                return G_SOURCE_REMOVE;
            },
            &late);
        while (activations < count && !late)
            g_main_context_iteration(nullptr, TRUE);
        if (!late)
            g_source_remove(limit);
        return activations == count;
    };
    const auto activate = [&] {
        watcher.send(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                     g_variant_new("(ii)", 10, 20));
    };
    watcher.send(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "SecondaryActivate",
                 g_variant_new("(ii)", 1, 1));
    activate();
    ASSERT_TRUE(waitForActivations(1));
    EXPECT_EQ(token, "");
    // A Wayland host's token goes with the next activation only.
    watcher.send(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ProvideXdgActivationToken",
                 g_variant_new("(s)", "token-from-the-host"));
    activate();
    ASSERT_TRUE(waitForActivations(2));
    EXPECT_EQ(token, "token-from-the-host");
    activate();
    ASSERT_TRUE(waitForActivations(3));
    EXPECT_EQ(token, "");

    EXPECT_TRUE(icon.remove());
    EXPECT_FALSE(icon.isShown());
    EXPECT_FALSE(watcher.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                              g_variant_new("(s)", name.c_str())));
}

}  // namespace
