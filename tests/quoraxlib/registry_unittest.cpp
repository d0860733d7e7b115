// Registry paths and the file-backed registry store.
#include "quoraxlib/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <array>
#include <functional>
#include <set>

#include "quoraxlib/directories.h"
#include "tests/quoraxlib/TempHome.h"

using quoraxlib::kMaxRegistryValueBytes;
using quoraxlib::RegistryAccess;
using quoraxlib::RegistryKey;
using quoraxlib::RegistryRoot;
using quoraxlib::tstring;
namespace error = quoraxlib::registry_error;

namespace {

constexpr const wchar_t* kPavoKey = L"HKEY_CURRENT_USER\\Software\\Quorax\\Pavo";

// The 44-byte window placement record the main window keeps.
struct Placement {
    std::uint32_t fields[11];
};
static_assert(sizeof(Placement) == 44);

std::set<std::string> entriesOf(const std::string& directory) {
    std::vector<tstring> names;
    quoraxlib::listChildren(TempHome::wide(directory), names);
    std::set<std::string> result;
    for (const tstring& name : names)
        result.insert(quoraxlib::toNarrow(name, true));
    return result;
}

TEST(ParseRegistryPath, NeedsAnExactRootName) {
    struct Case {
        const wchar_t* path;
        bool parses;
        RegistryRoot root;
        const wchar_t* subkey;
    } cases[] = {
        {L"HKEY_CURRENT_USER\\Software\\Quorax\\Pavo", true, RegistryRoot::CurrentUser, L"Software\\Quorax\\Pavo"},
        {L"HKCU", true, RegistryRoot::CurrentUser, L""},
        {L"HKLM\\\\a\\\\\\b", true, RegistryRoot::LocalMachine, L"a\\b"},
        {L"HKCR\\mailto", true, RegistryRoot::ClassesRoot, L"mailto"},
        {L"HKEY_CLASSES_ROOT", true, RegistryRoot::ClassesRoot, L""},
        {L"HKCC\\x", true, RegistryRoot::CurrentConfig, L"x"},
        {L"HKEY_USERS\\x", true, RegistryRoot::Users, L"x"},
        {L"HKU\\..", true, RegistryRoot::Users, L".."},
        {L"hkcu\\Software", false, RegistryRoot::CurrentUser, L""},
        {L"HKEY_FOO\\x", false, RegistryRoot::CurrentUser, L""},
        {L"\\HKCU\\x", false, RegistryRoot::CurrentUser, L""},
        {L"", false, RegistryRoot::CurrentUser, L""},
    };
    for (const Case& c : cases) {
        const auto parsed = quoraxlib::parseRegistryPath(c.path);
        ASSERT_EQ(parsed.has_value(), c.parses) << quoraxlib::toNarrow(c.path, true);
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->root, c.root) << quoraxlib::toNarrow(c.path, true);
        EXPECT_EQ(parsed->subkey, c.subkey) << quoraxlib::toNarrow(c.path, true);
    }
}

class Registry : public ::testing::Test {
protected:
    std::string storePath(const std::string& rest) const { return home_.config() + "/Quorax/registry/" + rest; }
    std::string pavoKeyPath() const { return storePath("HKEY_CURRENT_USER/software/quorax/pavo"); }
    TempHome home_;
};

TEST_F(Registry, ValuesOfEachTypeComeBackAsWritten) {
    RegistryKey key;
    ASSERT_EQ(key.create(kPavoKey, RegistryAccess::ReadWrite), error::kSuccess);

    const Placement placement{{44, 0, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 10, 20, 810, 620}};
    ASSERT_EQ(key.writeBinary(L"WindowPosition", &placement, sizeof placement), error::kSuccess);
    Placement read{};
    EXPECT_EQ(key.readStruct(L"WindowPosition", read), error::kSuccess);
    EXPECT_EQ(std::vector<std::uint32_t>(read.fields, read.fields + 11),
              std::vector<std::uint32_t>(placement.fields, placement.fields + 11));

    const std::vector<std::uint8_t> sealed = {0, 1, 2, 0, 255};
    ASSERT_EQ(key.writeBinary(L"Credentials", sealed.data(), sealed.size()), error::kSuccess);
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(key.readBinary(L"Credentials", bytes), error::kSuccess);
    EXPECT_EQ(bytes, sealed);
    ASSERT_EQ(key.writeBinary(L"Empty", nullptr, 0), error::kSuccess);
    EXPECT_EQ(key.readBinary(L"Empty", bytes), error::kSuccess);
    EXPECT_TRUE(bytes.empty());

    for (std::uint32_t number : {0u, 1u, 0xFFFFFFFFu}) {
        ASSERT_EQ(key.writeDword(L"MinimizeToTray", number), error::kSuccess);
        std::uint32_t value = 7;
        EXPECT_EQ(key.readDword(L"MinimizeToTray", value), error::kSuccess);
        EXPECT_EQ(value, number);
    }

    for (const wchar_t* text : {L"\"/usr/bin/pavo\" \"%1\"", L"Grüße ✉", L""}) {
        ASSERT_EQ(key.writeString(L"", text), error::kSuccess);
        tstring value = L"unchanged";
        EXPECT_EQ(key.readString(L"", value), error::kSuccess);
        EXPECT_EQ(value, text);
    }
}

// A sparse 8 GiB value file used to be read whole; past the cap it is refused unread.
TEST_F(Registry, AnOversizedValueIsRefusedWithoutReadingIt) {
    RegistryKey key;
    ASSERT_EQ(key.create(kPavoKey, RegistryAccess::ReadWrite), error::kSuccess);
    ASSERT_EQ(key.writeBinary(L"Credentials", "ab", 2), error::kSuccess);
    const std::string path = pavoKeyPath() + "/credentials";
    std::vector<std::uint8_t> bytes{1};
    for (const off_t dataSize : {off_t(kMaxRegistryValueBytes), off_t(kMaxRegistryValueBytes) + 1, off_t(8) << 30}) {
        ASSERT_EQ(::truncate(path.c_str(), 4 + dataSize), 0);
        const long result = key.readBinary(L"Credentials", bytes);
        if (dataSize <= off_t(kMaxRegistryValueBytes)) {
            EXPECT_EQ(result, error::kSuccess);
            EXPECT_EQ(bytes.size(), kMaxRegistryValueBytes);
        } else {
            EXPECT_EQ(result, error::kRegistryCorrupt) << dataSize;
            EXPECT_TRUE(bytes.empty());
        }
    }
}

TEST_F(Registry, StoresEachValueAsATypedPrivateFile) {
    RegistryKey key;
    ASSERT_EQ(key.create(kPavoKey, RegistryAccess::ReadWrite), error::kSuccess);
    ASSERT_EQ(key.writeDword(L"MinimizeToTray", 0x01020304), error::kSuccess);
    ASSERT_EQ(key.writeString(L"", L"ab"), error::kSuccess);

    EXPECT_EQ(TempHome::readFile(pavoKeyPath() + "/minimizetotray"), std::string("\x04\0\0\0\x04\x03\x02\x01", 8));
    EXPECT_EQ(TempHome::readFile(pavoKeyPath() + "/@"), std::string("\x01\0\0\0ab", 6));
    struct stat info {};
    ASSERT_EQ(::stat((pavoKeyPath() + "/minimizetotray").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    for (const std::string& directory : {storePath(""), storePath("HKEY_CURRENT_USER"), pavoKeyPath()}) {
        ASSERT_EQ(::stat(directory.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << directory;
    }
    EXPECT_EQ(entriesOf(pavoKeyPath()), (std::set<std::string>{"minimizetotray", "@"}));
}

TEST_F(Registry, NamesMatchWithoutRegardToCase) {
    RegistryKey writer;
    ASSERT_EQ(writer.create(L"HKCU\\Software\\Quorax\\Pavo", RegistryAccess::ReadWrite), error::kSuccess);
    ASSERT_EQ(writer.writeDword(L"MinimizeToTray", 1), error::kSuccess);
    ASSERT_EQ(writer.writeDword(L"ÄRGER", 2), error::kSuccess);

    RegistryKey reader;
    ASSERT_EQ(reader.open(L"HKEY_CURRENT_USER\\SOFTWARE\\quorax\\PAVO", RegistryAccess::Read), error::kSuccess);
    struct Case {
        const wchar_t* name;
        std::uint32_t expected;
    } cases[] = {{L"minimizetotray", 1}, {L"MINIMIZETOTRAY", 1}, {L"MinimizeToTray", 1}, {L"ärger", 2}};
    for (const Case& c : cases) {
        std::uint32_t value = 0;
        EXPECT_EQ(reader.readDword(c.name, value), error::kSuccess) << quoraxlib::toNarrow(c.name, true);
        EXPECT_EQ(value, c.expected) << quoraxlib::toNarrow(c.name, true);
    }
}

TEST_F(Registry, OddNamesStayInsideTheirKey) {
    const std::string outside = home_.config() + "/Quorax/escape";
    RegistryKey key;
    ASSERT_EQ(key.create(L"HKCU\\Software\\..\\..\\Odd", RegistryAccess::ReadWrite), error::kSuccess);
    const std::vector<tstring> names = {L".", L"..", L"a/b", L"../../../escape", L"%41",   L"A",
                                        L"@", L"",   L"#1",  L"with spaces",     L"Ünï ✉", L"tab\tname"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(key.writeDword(names[i], static_cast<std::uint32_t>(i)), error::kSuccess)
            << quoraxlib::toNarrow(names[i], true);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::uint32_t value = 999;
        EXPECT_EQ(key.readDword(names[i], value), error::kSuccess) << quoraxlib::toNarrow(names[i], true);
        EXPECT_EQ(value, i) << quoraxlib::toNarrow(names[i], true);
    }

    const std::string keyDirectory = storePath("HKEY_CURRENT_USER/software/%2E%2E/%2E%2E/odd");
    EXPECT_EQ(entriesOf(keyDirectory).size(), names.size());
    for (const std::string& entry : entriesOf(keyDirectory)) {
        EXPECT_FALSE(quoraxlib::isDirectory(TempHome::wide(keyDirectory + "/" + entry))) << entry;
    }
    EXPECT_FALSE(quoraxlib::pathExists(TempHome::wide(outside)));
    EXPECT_EQ(entriesOf(storePath("")), std::set<std::string>{"HKEY_CURRENT_USER"});
}

TEST_F(Registry, FailuresGiveTheSystemsErrorCodes) {
    {
        RegistryKey key;
        ASSERT_EQ(key.create(kPavoKey, RegistryAccess::ReadWrite), error::kSuccess);
        const std::array<std::uint8_t, 43> shortRecord{};
        ASSERT_EQ(key.writeBinary(L"WindowPosition", shortRecord.data(), shortRecord.size()), error::kSuccess);
        ASSERT_EQ(key.writeDword(L"Number", 1), error::kSuccess);
        ASSERT_EQ(key.writeString(L"Text", L"1"), error::kSuccess);
        ASSERT_EQ(key.writeBinary(L"Bytes", "abc", 3), error::kSuccess);
        ASSERT_EQ(key.create(L"HKCU\\Software\\Quorax\\Pavo\\Sub", RegistryAccess::ReadWrite), error::kSuccess);
    }
    TempHome::writeFile(pavoKeyPath() + "/broken", std::string("\x03\0", 2));
    TempHome::writeFile(pavoKeyPath() + "/shortnumber", std::string("\x04\0\0\0\x01\x02", 6));

    const Placement untouched{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
    struct Case {
        const char* what;
        const wchar_t* path;  // nullptr: leave the key closed
        RegistryAccess access;
        std::function<long(RegistryKey&)> operation;
        long expected;
    } cases[] = {
        {"struct of the wrong size", kPavoKey, RegistryAccess::Read,
         [&](RegistryKey& k) {
             Placement record = untouched;
             const long result = k.readStruct(L"WindowPosition", record);
             EXPECT_EQ(std::vector<std::uint32_t>(record.fields, record.fields + 11),
                       std::vector<std::uint32_t>(untouched.fields, untouched.fields + 11));
             return result;
         },
         error::kMoreData},
        {"number of the wrong size", kPavoKey, RegistryAccess::Read,
         [](RegistryKey& k) {
             std::uint32_t v;
             return k.readDword(L"shortnumber", v);
         },
         error::kMoreData},
        {"missing value", kPavoKey, RegistryAccess::Read,
         [](RegistryKey& k) {
             std::vector<std::uint8_t> b;
             return k.readBinary(L"Absent", b);
         },
         error::kFileNotFound},
        {"subkey read as a value", kPavoKey, RegistryAccess::Read,
         [](RegistryKey& k) {
             std::vector<std::uint8_t> b;
             return k.readBinary(L"Sub", b);
         },
         error::kFileNotFound},
        {"binary read of a number", kPavoKey, RegistryAccess::Read,
         [](RegistryKey& k) {
             std::vector<std::uint8_t> b;
             return k.readBinary(L"Number", b);
         },
         error::kUnsupportedType},
        {"number read of a string", kPavoKey, RegistryAccess::Read,
         [](RegistryKey& k) {
             std::uint32_t v;
             return k.readDword(L"Text", v);
         },
         error::kUnsupportedType},
        {"string read of bytes", kPavoKey, RegistryAccess::Read,
         [](RegistryKey& k) {
             tstring v;
             return k.readString(L"Bytes", v);
         },
         error::kUnsupportedType},
        {"value without a whole type", kPavoKey, RegistryAccess::Read,
         [](RegistryKey& k) {
             std::vector<std::uint8_t> b;
             return k.readBinary(L"broken", b);
         },
         error::kRegistryCorrupt},
        {"read on a key opened for writing", kPavoKey, RegistryAccess::Write,
         [](RegistryKey& k) {
             std::uint32_t v;
             return k.readDword(L"Number", v);
         },
         error::kAccessDenied},
        {"write on a key opened for reading", kPavoKey, RegistryAccess::Read,
         [](RegistryKey& k) { return k.writeDword(L"Number", 2); }, error::kAccessDenied},
        {"delete of a missing value", kPavoKey, RegistryAccess::Write,
         [](RegistryKey& k) { return k.deleteValue(L"Absent"); }, error::kFileNotFound},
        {"delete of a missing subkey", kPavoKey, RegistryAccess::Write,
         [](RegistryKey& k) { return k.deleteKey(L"Absent"); }, error::kFileNotFound},
        {"delete of the key itself", kPavoKey, RegistryAccess::Write, [](RegistryKey& k) { return k.deleteKey(L""); },
         error::kBadPathName},
        {"read on a closed key", nullptr, RegistryAccess::Read,
         [](RegistryKey& k) {
             std::vector<std::uint8_t> b;
             return k.readBinary(L"Number", b);
         },
         error::kInvalidHandle},
        {"struct read on a closed key", nullptr, RegistryAccess::Read,
         [](RegistryKey& k) {
             Placement p;
             return k.readStruct(L"WindowPosition", p);
         },
         error::kInvalidHandle},
        {"write on a closed key", nullptr, RegistryAccess::Read,
         [](RegistryKey& k) { return k.writeDword(L"Number", 1); }, error::kInvalidHandle},
        {"delete on a closed key", nullptr, RegistryAccess::Read,
         [](RegistryKey& k) { return k.deleteValue(L"Number"); }, error::kInvalidHandle},
    };
    for (const Case& c : cases) {
        RegistryKey key;
        if (c.path) {
            ASSERT_EQ(key.open(c.path, c.access), error::kSuccess) << c.what;
        }
        EXPECT_EQ(c.operation(key), c.expected) << c.what;
    }

    std::vector<std::uint8_t> bytes = {1, 2, 3};
    RegistryKey key;
    ASSERT_EQ(key.open(kPavoKey, RegistryAccess::Read), error::kSuccess);
    EXPECT_EQ(key.readBinary(L"Number", bytes), error::kUnsupportedType);
    EXPECT_TRUE(bytes.empty());
}

TEST_F(Registry, OpeningFailsForBadOrMissingPaths) {
    struct Case {
        const wchar_t* path;
        long expected;
    } cases[] = {
        {L"hkcu\\Software\\Quorax\\Pavo", error::kBadPathName},
        {L"HKEY_NOWHERE\\x", error::kBadPathName},
        {L"", error::kBadPathName},
        {L"HKCU\\Software\\Quorax\\Missing", error::kFileNotFound},
        {L"HKLM\\Software", error::kFileNotFound},
    };
    for (const Case& c : cases) {
        RegistryKey key;
        ASSERT_EQ(key.create(kPavoKey, RegistryAccess::Read), error::kSuccess);
        EXPECT_EQ(key.open(c.path, RegistryAccess::Read), c.expected) << quoraxlib::toNarrow(c.path, true);
        EXPECT_FALSE(key.isOpen());
    }
    RegistryKey key;
    EXPECT_EQ(key.create(L"hkcu\\x", RegistryAccess::ReadWrite), error::kBadPathName);
    EXPECT_EQ(entriesOf(storePath("")), std::set<std::string>{"HKEY_CURRENT_USER"});
}

TEST_F(Registry, DeletedValuesAndKeysAreGone) {
    RegistryKey key;
    ASSERT_EQ(key.create(kPavoKey, RegistryAccess::ReadWrite), error::kSuccess);
    ASSERT_EQ(key.writeBinary(L"Credentials", "x", 1), error::kSuccess);
    {
        RegistryKey sub;
        ASSERT_EQ(sub.create(L"HKCU\\Software\\Quorax\\Pavo\\Sub\\Deeper", RegistryAccess::ReadWrite), error::kSuccess);
        ASSERT_EQ(sub.writeDword(L"v", 1), error::kSuccess);
    }
    EXPECT_EQ(key.deleteValue(L"CREDENTIALS"), error::kSuccess);
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(key.readBinary(L"Credentials", bytes), error::kFileNotFound);

    EXPECT_EQ(key.deleteKey(L"sub"), error::kSuccess);
    RegistryKey reopened;
    EXPECT_EQ(reopened.open(L"HKCU\\Software\\Quorax\\Pavo\\Sub", RegistryAccess::Read), error::kFileNotFound);
    EXPECT_EQ(entriesOf(pavoKeyPath()), std::set<std::string>{});
}

// A value is replaced whole or not at all: a write that cannot complete leaves the old one.
TEST_F(Registry, AFailedWriteLeavesTheOldValue) {
    RegistryKey key;
    ASSERT_EQ(key.create(kPavoKey, RegistryAccess::ReadWrite), error::kSuccess);
    const std::vector<std::uint8_t> old(40, 0xAB);
    ASSERT_EQ(key.writeBinary(L"WindowPosition", old.data(), old.size()), error::kSuccess);

    // A file size limit makes the write of a larger value fail part way, even for root.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::vector<std::uint8_t> large(4096, 0xCD);
    const long result = key.writeBinary(L"WindowPosition", large.data(), large.size());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(result, error::kDiskFull);

    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(key.readBinary(L"WindowPosition", bytes), error::kSuccess);
    EXPECT_EQ(bytes, old);
    EXPECT_EQ(entriesOf(pavoKeyPath()), std::set<std::string>{"windowposition"});

    // A subkey where the value would go: the rename fails and no temporary file stays.
    RegistryKey sub;
    ASSERT_EQ(sub.create(L"HKCU\\Software\\Quorax\\Pavo\\Taken", RegistryAccess::ReadWrite), error::kSuccess);
    EXPECT_NE(key.writeDword(L"Taken", 1), error::kSuccess);
    EXPECT_EQ(entriesOf(pavoKeyPath()), (std::set<std::string>{"windowposition", "taken"}));
}

TEST_F(Registry, StoreFollowsTheConfigurationHome) {
    EXPECT_EQ(quoraxlib::toNarrow(quoraxlib::getRegistryStoreDirectory(), true), home_.config() + "/Quorax/registry");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(quoraxlib::toNarrow(quoraxlib::getRegistryStoreDirectory(), true),
              home_.home() + "/.config/Quorax/registry");
    ::unsetenv("HOME");
    RegistryKey key;
    EXPECT_EQ(key.create(kPavoKey, RegistryAccess::ReadWrite), error::kPathNotFound);
}

}  // namespace
