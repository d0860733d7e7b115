// `pavo_cef` on a real JavaScriptCore context: argument rules, the requests it sends to the
// program, the listeners' delivery, and the UI's own log file with its rotation and stamp.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <vector>

#include "app/messages.h"
#include "tests/jsapi/desktop_page.h"
#include "tests/quoraxlib/TempHome.h"

namespace {

using engine::ArgumentList;
using namespace jsapi;

class PavoCefTest : public DesktopPageTest {
protected:
    std::wstring sentNames() {
        std::wstring names;
        for (const engine::ProcessMessageRef& message : browser_->sent)
            names += message->getName() + L";";
        return names;
    }
    // The page's record of what its listeners were called with.
    std::wstring calls() { return run(L"calls.join(' ')")->getStringValue(); }
};

TEST_F(PavoCefTest, ArgumentErrorsThrowTheFixedTextsAndDoNothing) {
    const struct {
        const wchar_t* call;
        const wchar_t* thrown;
    } cases[] = {
        {L"pavo_cef.notify('t', 'x', 'c', 1, 'e')", L"Method does not take 5 parameters."},
        {L"pavo_cef.notify('t', 'x', 'c', 'four', 'e', 'f')",
         L"Type of argument 3 is incorrect - expected an integer."},
        {L"pavo_cef.notify('t', 'x', 'c', 1, 'e', 'f', 'g')", L"Method does not take 7 parameters."},
        {L"pavo_cef.notify('t', 'x', 'c', 1, 'e', 6)", L"Type of argument 5 is incorrect - expected a string."},
        {L"pavo_cef.log('m', 'p', 'a')", L"Method does not take 3 parameters."},
        {L"pavo_cef.log('m', 'p', 'a', 1)", L"Type of argument 3 is incorrect - expected an bool."},
        {L"pavo_cef.userLoggedIn('u', 'e')", L"Method does not take 2 parameters."},
        {L"pavo_cef.shutdown(1)", L"Method does not take 1 parameters."},
        {L"pavo_cef.setAsDefaultEmailClient(true)", L"Method does not take 1 parameters."},
        {L"pavo_cef.addSendEmailListener('f')", L"Type of argument 0 is incorrect - excpected a function reference."},
        {L"pavo_cef.addShowMessageListener()", L"Method does not take 0 parameters."},
        {L"pavo_cef.setNetworkTestSender(function () {}, 1)", L"Method does not take 2 parameters."},
        {L"pavo_cef.updateUnreadCount(3000000000)", L"Argument 0 is out of range - should be a signed integer."},
        {L"pavo_cef.updateUnreadCount(2.5)", L"Type of argument 0 is incorrect - expected an integer."},
        {L"pavo_cef.flashIcon('yes')", L"Type of argument 0 is incorrect - expected an bool."},
        {L"pavo_cef.composerReady()", L"Method does not take 0 parameters."},
        {L"pavo_cef.getPassword(5)", L"Type of argument 0 is incorrect - expected a string."},
        {L"pavo_cef.setCredentials('account')", L"Method does not take 1 parameters."},
        {L"pavo_cef.deleteCredentials('a', 'b')", L"Method does not take 2 parameters."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thrown(c.call), c.thrown) << testing::PrintToString(std::wstring(c.call));
    EXPECT_TRUE(browser_->sent.empty()) << testing::PrintToString(sentNames());
    EXPECT_TRUE(PavoCefFunctionsObject::analyticsIdentity().userName.empty());
}

TEST_F(PavoCefTest, UpdateRecentMessagesTakesAnythingAndReturnsUndefined) {
    for (const wchar_t* call : {L"pavo_cef.updateRecentMessages()", L"pavo_cef.updateRecentMessages(1)",
                                L"pavo_cef.updateRecentMessages('a', {}, [], null, 5)"}) {
        EXPECT_EQ(thrown(call), L"(nothing thrown)");
        EXPECT_TRUE(run(call)->isUndefined());
    }
    EXPECT_NE(programLog().find("PavoCefFunctionsObject, PavoCefFunctionsObject::updateRecentMessages ("),
              std::string::npos);
    EXPECT_NE(programLog().find(
                  "updateRecentMessages called. No implementation, due to no given implementation in CEF1 source."),
              std::string::npos);
}

TEST_F(PavoCefTest, RequestsGoToTheProgramWithTheirArguments) {
    const auto strings = [](std::initializer_list<const wchar_t*> texts) {
        ArgumentList list;
        std::size_t i = 0;
        for (const wchar_t* text : texts)
            list.setString(i++, text);
        return list;
    };
    const auto one = [](auto setter) {
        ArgumentList list;
        setter(list);
        return list;
    };
    const struct {
        const wchar_t* call;
        const wchar_t* name;
        ArgumentList arguments;
    } cases[] = {
        // Only title and text travel; the other four are checked and dropped.
        {L"pavo_cef.notify('New mail', 'From Ann', 'x', 4, 'y', 'z')", messages::kCreateNotificationRequest,
         strings({L"New mail", L"From Ann"})},
        {L"pavo_cef.updateUnreadCount(12)", messages::kSetBadgeRequest, one([](ArgumentList& l) { l.setInt(0, 12); })},
        {L"pavo_cef.updateUnreadCount(-1)", messages::kSetBadgeRequest, one([](ArgumentList& l) { l.setInt(0, -1); })},
        {L"pavo_cef.flashIcon(true)", messages::kFlashIconRequest, one([](ArgumentList& l) { l.setBool(0, true); })},
        {L"pavo_cef.flashIcon(false)", messages::kFlashIconRequest, one([](ArgumentList& l) { l.setBool(0, false); })},
        {L"pavo_cef.shutdown()", messages::kShutdownRequest, ArgumentList()},
        {L"pavo_cef.userLoggedIn('ann & co', 'Quit app', 'k=1')", messages::kUserLoggedInRequest,
         strings({L"ann & co", L"Quit app", L"k=1"})},
    };
    for (const auto& c : cases) {
        browser_->sent.clear();
        EXPECT_TRUE(run(c.call)->isUndefined());
        ASSERT_EQ(browser_->sent.size(), 1u) << testing::PrintToString(std::wstring(c.call));
        EXPECT_EQ(browser_->sent[0]->getName(), c.name);
        EXPECT_EQ(browser_->sent[0]->getArgumentList(), c.arguments) << testing::PrintToString(std::wstring(c.call));
    }
    const AnalyticsIdentity identity = PavoCefFunctionsObject::analyticsIdentity();
    EXPECT_EQ(identity.userName, L"ann & co");
    EXPECT_EQ(identity.eventName, L"Quit app");
    EXPECT_EQ(identity.key, L"k=1");
    const std::string log = programLog();
    EXPECT_NE(log.find("userLoggedIn has been called with username: ann & co, shutdownEvent: Quit app, key: (given, "
                       "not logged)"),
              std::string::npos);
    EXPECT_EQ(log.find("k=1"), std::string::npos) << "the account key reached the log";
}

TEST_F(PavoCefTest, MailtoLinksWaitForTheComposerAndReachEveryListenerOnce) {
    run(L"var calls = [];"
        L"pavo_cef.addSendEmailListener(function (link) { calls.push('first:' + link); });"
        L"pavo_cef.addSendEmailListener(function (link) { calls.push('second:' + link); });");
    PavoCefFunctionsObject::openComposerToEmail(L"mailto:a@example.org");
    PavoCefFunctionsObject::openComposerToEmail(L"mailto:b@example.org");
    EXPECT_EQ(calls(), L"");

    run(L"pavo_cef.composerReady(true)");
    EXPECT_EQ(calls(),
              L"first:mailto:a@example.org second:mailto:a@example.org "
              L"first:mailto:b@example.org second:mailto:b@example.org");
    run(L"calls = []; pavo_cef.composerReady(true); pavo_cef.addSendEmailListener(function () { calls.push('late'); "
        L"})");
    EXPECT_EQ(calls(), L"");

    // A new link while ready goes out at once, to the late listener too.
    PavoCefFunctionsObject::openComposerToEmail(L"mailto:c@example.org");
    EXPECT_EQ(calls(), L"first:mailto:c@example.org second:mailto:c@example.org late");
    const std::string log = programLog();
    EXPECT_NE(log.find("composerReady called with parameter true"), std::string::npos);
    EXPECT_NE(log.find("openComposerToEmail called with URL = mailto:b@example.org"), std::string::npos);
    EXPECT_NE(log.find("Notifying listeners of pending mailto links."), std::string::npos);
}

TEST_F(PavoCefTest, ListenerAddedAfterTheComposerIsReadyGetsPendingLinks) {
    run(L"var calls = []; pavo_cef.composerReady(false)");
    EXPECT_NE(programLog().find("composerReady called with parameter false"), std::string::npos);
    PavoCefFunctionsObject::openComposerToEmail(L"mailto:a@example.org");
    run(L"pavo_cef.composerReady(true)");
    EXPECT_EQ(calls(), L"");
    run(L"pavo_cef.addSendEmailListener(function (link) { calls.push(link); })");
    EXPECT_EQ(calls(), L"mailto:a@example.org");
    // A listener that registers another while it runs does not get the link a second time.
    run(L"calls = []; pavo_cef.addSendEmailListener(function (link) { calls.push('outer'); "
        L"pavo_cef.addSendEmailListener(function () { calls.push('inner'); }); })");
    PavoCefFunctionsObject::openComposerToEmail(L"mailto:b@example.org");
    EXPECT_EQ(calls(), L"mailto:b@example.org outer");
}

// A reload keeps the web process: the gone page's listeners and readiness must not swallow a
// link that arrives before the new page's composer is ready.
TEST_F(PavoCefTest, AMailtoLinkAfterAReloadWaitsForTheNewPage) {
    app_->OnContextCreated(browser_, nullptr, b_);
    run(b_,
        L"var calls = []; pavo_cef.addSendEmailListener(function (link) { calls.push('old:' + link); });"
        L"pavo_cef.composerReady(true)");
    engine::webkit::releaseJSContext(jscB_);
    PavoCefFunctionsObject::openComposerToEmail(L"mailto:a@example.org");

    run(L"var calls = []; pavo_cef.addSendEmailListener(function (link) { calls.push('new:' + link); })");
    EXPECT_EQ(calls(), L"");
    run(L"pavo_cef.composerReady(true)");
    EXPECT_EQ(calls(), L"new:mailto:a@example.org");
}

TEST_F(PavoCefTest, ShowMessageListenersInOrderAndTheNetworkTestSender) {
    // No sender yet: the request is ignored.
    PavoCefFunctionsObject::callNetworkTestSender(63);
    run(L"var calls = [];"
        L"pavo_cef.addShowMessageListener(function (k, a, b) { calls.push('1:' + k + ':' + a + ':' + b); });"
        L"pavo_cef.addShowMessageListener(function (k, a, b) { calls.push('2:' + typeof k); });"
        L"pavo_cef.setNetworkTestSender(function (v) { calls.push('old:' + v); });"
        L"pavo_cef.setNetworkTestSender(function (v) { calls.push('net:' + v); });");
    ArgumentList show;
    show.setInt(0, 7);
    show.setString(1, L"Title");
    show.setString(2, L"Body");
    deliver(messages::kShowMessageRequest, show);
    ArgumentList test;
    test.setInt(0, 63);
    deliver(messages::kNetworkTestRequest, test);
    ArgumentList composer;
    composer.setString(0, L"mailto:x@example.org");
    deliver(messages::kOpenComposerWindowRequest, composer);
    EXPECT_EQ(calls(), L"1:7:Title:Body 2:number net:63");
    EXPECT_NE(programLog().find("openComposerToEmail called with URL = mailto:x@example.org"), std::string::npos);
}

class UiLogTest : public PavoCefTest {
protected:
    std::string path(const char* name) { return dataDir_ + "/" + name; }
    bool log(const std::string& message, const std::string& file, bool stamp = false, const char* mode = "a") {
        const std::wstring call = L"pavo_cef.log(" + quote(message) + L", " + quote(file) + L", " + quote(mode) +
                                  L", " + (stamp ? L"true" : L"false") + L")";
        return run(call)->getBoolValue();
    }
    static std::wstring quote(const std::string& text) { return L"'" + quoraxlib::toWide(text, true) + L"'"; }
    // A file of `size` bytes whose first byte names it.
    static void makeFile(const std::string& file, off_t size, char mark) {
        std::ofstream(file, std::ios::binary) << mark;
        ASSERT_EQ(truncate(file.c_str(), size), 0);
    }
    static off_t sizeOf(const std::string& file) {
        struct stat info {};
        return stat(file.c_str(), &info) == 0 ? info.st_size : -1;
    }
};

TEST_F(UiLogTest, AppendsTheMessageAsUtf8WithALineFeed) {
    EXPECT_TRUE(log("Grüße ✓", path("ui.log")));
    EXPECT_TRUE(log("second", path("ui.log")));
    EXPECT_EQ(readWholeFile(path("ui.log")), "Grüße ✓\nsecond\n");
    // The mode goes to the runtime unchanged: "w" starts the file anew.
    EXPECT_TRUE(log("fresh", path("ui.log"), false, "w"));
    EXPECT_EQ(readWholeFile(path("ui.log")), "fresh\n");
}

TEST_F(UiLogTest, StampedLinesCarryTheTimeAndZone) {
    EXPECT_TRUE(log("stamped", path("ui.log"), true));
    const std::regex line(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d{1,2}\.\d{3} [+-]\d{3,4}\] stamped\n$)");
    EXPECT_TRUE(std::regex_match(readWholeFile(path("ui.log")), line)) << readWholeFile(path("ui.log"));
}

TEST_F(UiLogTest, RefusalsReturnFalse) {
    EXPECT_FALSE(log("m", ""));
    EXPECT_NE(programLog().find("PavoCefFunctionsObject::writeUiLog ("), std::string::npos);
    EXPECT_NE(programLog().find("pavo_cef.log called, but no path specified for log file"), std::string::npos);
    EXPECT_FALSE(log("m", path("missing-folder/ui.log")));
    EXPECT_NE(programLog().find("pavo_cef.log cannot write " + path("missing-folder/ui.log") +
                                ": its folder does not exist."),
              std::string::npos);
    // The page may not write outside the data directory, not even by climbing out of it.
    for (const std::string& outside : {root_ + "/outside.log", path("../../outside.log")}) {
        EXPECT_FALSE(log("m", outside)) << outside;
        EXPECT_EQ(access((root_ + "/outside.log").c_str(), F_OK), -1);
    }
    EXPECT_NE(programLog().find("pavo_cef.log refused a path outside the data directory"), std::string::npos);
}

// What a page might aim the log at to damage files: every one refused, and left as it was.
TEST_F(UiLogTest, WritesNothingButTheUisOwnLogFiles) {
    const std::string outside = root_ + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    TempHome::writeFile(outside + "/target.log", "theirs\n");
    TempHome::writeFile(path("core.ini"), "[install]\nlocation=/c\n");
    TempHome::writeFile(path("hasrun.txt"), "1.0.186");
    TempHome::writeFile(path("config.json"), "{}");
    TempHome::writeFile(path("pavo-frame.log"), "frame\n");
    TempHome::writeFile(path("Core-1.0/Code/x.log"), "core\n");
    TempHome::writeFile(path("Maildir/cur/1.eml"), "mail\n");
    for (const char* part : {"new", "tmp"})
        ASSERT_EQ(mkdir(path((std::string("Maildir/") + part).c_str()).c_str(), 0700), 0);
    ASSERT_EQ(symlink(outside.c_str(), path("away").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/target.log").c_str(), path("linked.log").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo.log").c_str(), 0600), 0);
    const struct {
        std::string file;
        const char* mode;
        std::string why;
    } cases[] = {
        {path("core.ini"), "w", "refused " + path("core.ini") + ": it writes the UI's own .log files only."},
        {path("hasrun.txt"), "a", "it writes the UI's own .log files only."},
        {path("config.json"), "w", "it writes the UI's own .log files only."},
        {path("pavo-frame.log"), "a", "it writes the UI's own .log files only."},
        {path("away/target.log"), "w", "refused a path outside the data directory: " + path("away/target.log")},
        {path("linked.log"), "w", "is not a regular file."},
        {path("fifo.log"), "a", "is not a regular file."},
        {path("Core-1.0/Code/x.log"), "w", "it is inside a Core or a Maildir."},
        {path("Maildir/cur/x.log"), "w", "it is inside a Core or a Maildir."},
        {path("Maildir/x.log"), "w", "it is inside a Core or a Maildir."},
        {path("ui.log"), "r+", "refused the mode \"r+\""},
        {path("ui.log"), "w+", "refused the mode \"w+\""},
        {path("ui.log"), "bogus", "refused the mode \"bogus\""},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(log("damage", c.file, false, c.mode)) << c.file;
        EXPECT_NE(programLog().find(c.why), std::string::npos) << c.file << ": " << c.why;
    }
    EXPECT_EQ(readWholeFile(outside + "/target.log"), "theirs\n");
    EXPECT_EQ(readWholeFile(path("core.ini")), "[install]\nlocation=/c\n");
    EXPECT_EQ(readWholeFile(path("hasrun.txt")), "1.0.186");
    EXPECT_EQ(readWholeFile(path("pavo-frame.log")), "frame\n");
    EXPECT_EQ(readWholeFile(path("Core-1.0/Code/x.log")), "core\n");
    EXPECT_EQ(access(path("Maildir/cur/x.log").c_str(), F_OK), -1);
    EXPECT_EQ(access(path("ui.log").c_str(), F_OK), -1);
    // A folder of the UI's own below the data directory is fine, in every plain mode.
    ASSERT_EQ(mkdir(path("ui").c_str(), 0700), 0);
    for (const char* mode : {"w", "a", "wb", "ab"})
        EXPECT_TRUE(log("ok", path("ui/page.log"), false, mode)) << mode;
    EXPECT_EQ(readWholeFile(path("ui/page.log")), "ok\nok\n");
}

TEST_F(UiLogTest, RotatesFromTenMillionBytes) {
    const struct {
        off_t size;
        bool rotates;
    } cases[] = {{9'999'999, false}, {10'000'000, true}, {10'000'001, true}};
    for (const auto& c : cases) {
        const std::string file = path("size.log");
        unlink((file + ".1").c_str());
        makeFile(file, c.size, 'L');
        EXPECT_TRUE(log("line", file)) << c.size;
        if (c.rotates) {
            EXPECT_EQ(sizeOf(file + ".1"), c.size);
            EXPECT_EQ(readWholeFile(file), "line\n");
        } else {
            EXPECT_EQ(sizeOf(file + ".1"), -1);
            EXPECT_EQ(sizeOf(file), c.size + 5);
        }
    }
    EXPECT_NE(programLog().find("File is too big so updating rollover files"), std::string::npos);
}

TEST_F(UiLogTest, RotationShiftsTheOldFilesAndDropsTheOldest) {
    const std::string file = path("ui.log");
    makeFile(file, kUiLogRotationSize, '0');
    makeFile(file + ".1", 10, '1');
    makeFile(file + ".3", 10, '3');
    EXPECT_TRUE(log("new", file));
    EXPECT_EQ(readWholeFile(file), "new\n");
    EXPECT_EQ(readWholeFile(file + ".1").substr(0, 1), "0");
    EXPECT_EQ(readWholeFile(file + ".2").substr(0, 1), "1");
    EXPECT_EQ(sizeOf(file + ".3"), -1);  // the old .3 was deleted, and no .2 moved up
    const std::string log = programLog();
    EXPECT_NE(log.find("Log file " + file + ".2 does not exist"), std::string::npos);
    EXPECT_NE(log.find("Renaming " + file + ".1 to " + file + ".2"), std::string::npos);
    EXPECT_NE(log.find("Renaming " + file + " to " + file + ".1"), std::string::npos);
}

TEST_F(UiLogTest, ARotationThatChangesNothingLosesTheLine) {
    // The data directory's file cannot move: its old names are taken by folders with content.
    const std::string file = path("stuck.log");
    makeFile(file, kUiLogRotationSize, 'S');
    for (const char* suffix : {".1", ".2", ".3"}) {
        ASSERT_EQ(mkdir((file + suffix).c_str(), 0700), 0);
        makeFile(file + suffix + "/keep", 1, 'k');
    }
    EXPECT_FALSE(log("lost", file));
    EXPECT_EQ(sizeOf(file), kUiLogRotationSize);
    const std::string log = programLog();
    EXPECT_NE(log.find("Failed to delete " + file + ".3"), std::string::npos);
    EXPECT_NE(log.find("Failed to rename " + file + " to " + file + ".1"), std::string::npos);
}

TEST(UiLogTimestamp, FieldsInOrderWithTheStandardZone) {
    quoraxlib::LogTime time;
    time.year = 2024;
    time.month = 3;
    time.day = 5;
    time.hour = 14;
    time.minute = 7;
    time.second = 9;
    time.millisecond = 42;
    const struct {
        long minutesWest;
        const char* stamp;
    } cases[] = {
        {-330, "2024-03-05 14:07:9.042 +530"},
        {0, "2024-03-05 14:07:9.042 +000"},
        {300, "2024-03-05 14:07:9.042 -500"},
    };
    for (const auto& c : cases) {
        quoraxlib::setZone(time, c.minutesWest);
        EXPECT_EQ(PavoCefFunctionsObject::formatUiLogTimestamp(time), c.stamp);
    }
    // A time that could not be read.
    EXPECT_EQ(PavoCefFunctionsObject::formatUiLogTimestamp(quoraxlib::LogTime()), "1900-01-00 00:00:0.000  000");
}

}  // namespace
