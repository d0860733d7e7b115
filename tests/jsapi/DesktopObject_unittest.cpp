// The `desktop` module on a real JavaScriptCore context: argument rules, the one pending
// dialog, the reply shapes the callback sees, dropped files, the data-directory rule of open,
// the refused addresses and the tray preference.
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "app/messages.h"
#include "engine/renderer_flags.h"
#include "quoraxlib/registry.h"
#include "tests/jsapi/desktop_page.h"

namespace {

using engine::ArgumentList;
using namespace jsapi;

ArgumentList reply(std::initializer_list<engine::ArgumentList::Value> values) {
    ArgumentList list;
    std::size_t i = 0;
    for (const auto& value : values) {
        if (const bool* flag = std::get_if<bool>(&value))
            list.setBool(i, *flag);
        else
            list.setString(i, std::get<std::wstring>(value));
        ++i;
    }
    return list;
}

class DesktopTest : public DesktopPageTest {
protected:
    void SetUp() override {
        DesktopPageTest::SetUp();
        run(L"var desktop = _pavo.createModule('desktop'); var results = [];"
            L"function keep(value) { results.push(JSON.stringify(value)); }");
    }
    std::wstring results() { return run(L"results.join(' ')")->getStringValue(); }
    std::wstring escaped(const std::string& path) {
        std::wstring text;
        for (const wchar_t c : quoraxlib::toWide(path, true)) {
            if (c == L'\'' || c == L'\\')
                text += L'\\';
            text += c;
        }
        return text;
    }
};

TEST_F(DesktopTest, ArgumentErrorsThrowTheFixedTexts) {
    const struct {
        const wchar_t* call;
        const wchar_t* thrown;
    } cases[] = {
        {L"desktop.openDialog()", L"Method does not take 0 parameters."},
        {L"desktop.openDialog(keep, 't', 'x')", L"Method does not take 3 parameters."},
        {L"desktop.openDialog('f')", L"Type of argument 0 is incorrect - excpected a function reference."},
        {L"desktop.openDialog(keep, 5)", L"Type of argument 1 is incorrect - expected a string."},
        {L"desktop.saveDialog(keep)", L"Method does not take 1 parameters."},
        {L"desktop.saveDialog(keep, 'no')", L"Type of argument 1 is incorrect - expected an bool."},
        {L"desktop.saveDialog(keep, false, 't', 'n', 'x')", L"Method does not take 5 parameters."},
        {L"desktop.open()", L"Method does not take 0 parameters."},
        {L"desktop.openInExternalBrowser('a', 'b')", L"Method does not take 2 parameters."},
        {L"desktop.getMinimizeToTray(1)", L"Method does not take 1 parameters."},
        {L"desktop.setMinimizeToTray(1)", L"Type of argument 0 is incorrect - expected an bool."},
        {L"desktop.addFileDropListener()", L"Method does not take 0 parameters."},
        {L"desktop.addFileDropListener('f')", L"Type of argument 0 is incorrect - excpected a function reference."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thrown(c.call), c.thrown) << testing::PrintToString(std::wstring(c.call));
    EXPECT_TRUE(browser_->sent.empty());
}

TEST_F(DesktopTest, DialogRequestsCarryTheirArgumentsWithEmptyDefaults) {
    const struct {
        const wchar_t* call;
        const wchar_t* name;
        ArgumentList arguments;
        const wchar_t* replyName;
    } cases[] = {
        {L"desktop.openDialog(keep)", messages::kDialogOpenRequest, reply({L""}), messages::kDialogOpenReply},
        {L"desktop.openDialog(keep, 'Attach')", messages::kDialogOpenRequest, reply({L"Attach"}),
         messages::kDialogOpenReply},
        {L"desktop.saveDialog(keep, false)", messages::kDialogSaveRequest, reply({false, L"", L""}),
         messages::kDialogSaveReply},
        {L"desktop.saveDialog(keep, true, 'Into')", messages::kDialogSaveRequest, reply({true, L"Into", L""}),
         messages::kDialogSaveReply},
        {L"desktop.saveDialog(keep, false, 'Save', 'report.pdf')", messages::kDialogSaveRequest,
         reply({false, L"Save", L"report.pdf"}), messages::kDialogSaveReply},
    };
    for (const auto& c : cases) {
        browser_->sent.clear();
        EXPECT_TRUE(run(c.call)->isUndefined());
        ASSERT_EQ(browser_->sent.size(), 1u);
        EXPECT_EQ(browser_->sent[0]->getName(), c.name);
        EXPECT_EQ(browser_->sent[0]->getArgumentList(), c.arguments) << testing::PrintToString(std::wstring(c.call));
        deliver(c.replyName, reply({false}));
    }
    EXPECT_EQ(results(), L"null null null null null");
}

TEST_F(DesktopTest, OneDialogIsPendingPerProcessUntilItsReply) {
    const std::wstring pending =
        L"Attempt to call Desktop.openDialog while a previous open or save callback is pending.";
    run(L"var other = _pavo.createModule('desktop'); desktop.openDialog(keep)");
    // Whichever object asks, and whichever dialog.
    for (const wchar_t* call : {L"desktop.openDialog(keep)", L"desktop.saveDialog(keep, false)",
                                L"other.openDialog(keep)", L"other.saveDialog(keep, true, 't', 'n')"})
        EXPECT_EQ(thrown(call), pending) << testing::PrintToString(std::wstring(call));
    EXPECT_EQ(browser_->sent.size(), 1u);

    deliver(messages::kDialogOpenReply, reply({true, L"/home/ann/a.txt"}));
    EXPECT_EQ(results(), L"[\"/home/ann/a.txt\"]");
    // A late second reply finds nothing pending and reaches nobody.
    deliver(messages::kDialogOpenReply, reply({true, L"/again"}));
    deliver(messages::kDialogSaveReply, reply({true, L"/again"}));
    EXPECT_EQ(results(), L"[\"/home/ann/a.txt\"]");

    // The callback may ask for the next dialog at once.
    run(L"results = []; other.saveDialog(function (path) { keep(path); desktop.openDialog(keep); }, false)");
    deliver(messages::kDialogSaveReply, reply({true, L"/tmp/out.txt"}));
    EXPECT_EQ(results(), L"\"/tmp/out.txt\"");
    ASSERT_EQ(browser_->sent.size(), 3u);
    EXPECT_EQ(browser_->sent[2]->getName(), messages::kDialogOpenRequest);
}

TEST_F(DesktopTest, RequestThatCannotBeSentLeavesNothingPending) {
    browser_->canSend = false;
    run(L"desktop.openDialog(keep)");
    browser_->canSend = true;
    EXPECT_EQ(thrown(L"desktop.openDialog(keep)"), L"(nothing thrown)");
}

TEST_F(DesktopTest, ReplyShapes) {
    const struct {
        bool open;
        ArgumentList arguments;
        const wchar_t* seen;
    } cases[] = {
        {true, reply({true, L"/d/a", L"/d/b", L"/d/c"}), L"[\"/d/a\",\"/d/b\",\"/d/c\"]"},
        {true, reply({true, L"/d/only"}), L"[\"/d/only\"]"},
        {true, reply({true}), L"null"},  // success without paths is no choice, not an empty array
        {true, reply({false}), L"null"},
        {false, reply({true, L"/d/saved.pdf"}), L"\"/d/saved.pdf\""},
        {false, reply({true}), L"null"},
        {false, reply({false, L"/d/ignored"}), L"null"},
        {false, reply({}), L"null"},  // the folder chooser cancelled: no success value at all
    };
    for (const auto& c : cases) {
        run(L"results = []");
        run(c.open ? L"desktop.openDialog(keep)" : L"desktop.saveDialog(keep, true)");
        deliver(c.open ? messages::kDialogOpenReply : messages::kDialogSaveReply, c.arguments);
        EXPECT_EQ(results(), c.seen);
    }
}

TEST_F(DesktopTest, DroppedFilesReachEveryListenerWithTheDropPoint) {
    run(L"desktop.addFileDropListener(function (paths, x, y) { keep([paths, x, y]); });"
        L"_pavo.createModule('desktop').addFileDropListener(function (paths) { keep(paths.length); })");
    ArgumentList drop;
    drop.setInt(0, 40);
    drop.setInt(1, 300);
    drop.setString(2, L"/home/ann/a \"b\".txt");
    drop.setString(3, L"/home/ann/c.pdf");
    deliver(messages::kFilesDroppedRequest, drop);
    EXPECT_EQ(results(), L"[[\"/home/ann/a \\\"b\\\".txt\",\"/home/ann/c.pdf\"],40,300] 2");
    EXPECT_TRUE(browser_->sent.empty());

    // A later page of the process starts without them.
    DesktopObject::resetProcessState();
    run(L"results = []");
    deliver(messages::kFilesDroppedRequest, drop);
    EXPECT_EQ(results(), L"");
}

TEST_F(DesktopTest, OpenAcceptsOnlyPathsInsideTheDataDirectory) {
    const std::wstring refused = L"File path given to Desktop.open is not under the plugin directory.";
    for (const std::string& path : {root_ + "/elsewhere.txt", dataDir_ + "/../escape.txt", std::string("/etc/passwd"),
                                    std::string("relative.txt")})
        EXPECT_EQ(thrown(L"desktop.open('" + escaped(path) + L"')"), refused) << path;
    EXPECT_EQ(programLog().find("Performing ShellExecute"), std::string::npos);

    // Inside, through "." and "..": the normalised path is the one logged and opened. Nothing
    // exists there, so the opener reports file not found.
    const std::string winding = dataDir_ + "/./sub/../missing.txt";
    EXPECT_EQ(thrown(L"desktop.open('" + escaped(winding) + L"')"),
              L"Failed to launch document, error code 2 (No such file or directory).");
    const std::string log = programLog();
    EXPECT_NE(log.find("Performing ShellExecute on: " + dataDir_ + "/missing.txt"), std::string::npos);
    EXPECT_NE(log.find("DesktopObject::open ("), std::string::npos);
    EXPECT_NE(log.find("Failed to launch document, error code 2 (No such file or directory)."), std::string::npos);
}

// A link inside the data directory is judged by where it leads: a mail's attachment saved as a
// link, or a folder replaced by one, cannot open a file outside.
TEST_F(DesktopTest, OpenRefusesLinksThatLeadOutOfTheDataDirectory) {
    const std::wstring refused = L"File path given to Desktop.open is not under the plugin directory.";
    const std::string outside = root_ + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    ASSERT_EQ(::symlink("/etc/passwd", (dataDir_ + "/passwd-link").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (dataDir_ + "/folder-link").c_str()), 0);
    for (const std::string& path : {dataDir_ + "/passwd-link", dataDir_ + "/folder-link/missing.txt"})
        EXPECT_EQ(thrown(L"desktop.open('" + escaped(path) + L"')"), refused) << path;
    EXPECT_EQ(programLog().find("Performing ShellExecute"), std::string::npos);

    // A link that stays inside is followed to its target.
    ASSERT_EQ(::mkdir((dataDir_ + "/real").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((dataDir_ + "/real").c_str(), (dataDir_ + "/inside-link").c_str()), 0);
    EXPECT_EQ(thrown(L"desktop.open('" + escaped(dataDir_ + "/inside-link/missing.txt") + L"')"),
              L"Failed to launch document, error code 2 (No such file or directory).");
}

TEST_F(DesktopTest, ExternalBrowserRefusesOtherSchemes) {
    for (const wchar_t* url :
         {L"file:///etc/passwd", L"javascript:alert(1)", L"pavo://resources/index.html", L"ftp://x"}) {
        EXPECT_FALSE(run(std::wstring(L"desktop.openInExternalBrowser('") + url + L"')")->getBoolValue());
        EXPECT_NE(programLog().find("Unable to open URL in external browser: " + quoraxlib::toNarrow(url, true) +
                                    ", error 5"),
                  std::string::npos)
            << programLog();
    }
}

TEST_F(DesktopTest, TrayPreferenceIsStoredAndTheProgramTold) {
    // The program's key does not exist yet: the write is refused and the preference stays off.
    run(L"desktop.setMinimizeToTray(true)");
    EXPECT_FALSE(run(L"desktop.getMinimizeToTray()")->getBoolValue());
    EXPECT_NE(programLog().find("to save minimize to tray value"), std::string::npos);

    quoraxlib::RegistryKey key;
    ASSERT_EQ(key.create(L"HKEY_CURRENT_USER\\Software\\Quorax\\Pavo", quoraxlib::RegistryAccess::Write), 0);
    run(L"desktop.setMinimizeToTray(true)");
    EXPECT_TRUE(run(L"desktop.getMinimizeToTray()")->getBoolValue());
    run(L"desktop.setMinimizeToTray(false)");
    EXPECT_FALSE(run(L"desktop.getMinimizeToTray()")->getBoolValue());

    // Without a tray icon the stored preference does not count.
    run(L"desktop.setMinimizeToTray(true)");
    engine::setRendererFlag(messages::kTrayIconShownFlag, false);
    EXPECT_FALSE(run(L"desktop.getMinimizeToTray()")->getBoolValue());
    engine::setRendererFlag(messages::kTrayIconShownFlag, true);
    EXPECT_TRUE(run(L"desktop.getMinimizeToTray()")->getBoolValue());

    ASSERT_EQ(browser_->sent.size(), 4u);
    for (const engine::ProcessMessageRef& message : browser_->sent) {
        EXPECT_EQ(message->getName(), messages::kChangedMinimizeToTrayRequest);
        EXPECT_EQ(message->getArgumentList().getSize(), 0u);
    }
}

TEST_F(DesktopTest, DestructionLogsCalled) {
    std::make_shared<DesktopObject>().reset();
    EXPECT_NE(programLog().find("DesktopObject, DesktopObject::~DesktopObject ("), std::string::npos);
    EXPECT_NE(programLog().find("): Called."), std::string::npos);
}

}  // namespace
