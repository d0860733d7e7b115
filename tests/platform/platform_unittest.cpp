// Pure rules of the desktop services: credentials layout, dialog filters, names and replies,
// balloon cuts, opener schemes, desktop entries and mimeapps.list updates.
#include "platform/credentials.h"
#include "platform/desktopentry.h"
#include "platform/dialogs.h"
#include "platform/notification.h"
#include "platform/opener.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using quoraxlib::tstring;
using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

TEST(CredentialsPlain, LayoutIsAccountZeroPasswordZeroInUtf8) {
    EXPECT_EQ(desktop::buildCredentialsPlain(L"ann@example.com", L"pw"),
              bytesOf(std::string("ann@example.com\0pw\0", 19)));
    EXPECT_EQ(desktop::buildCredentialsPlain(L"a", L"\u00e9\u20ac"),
              bytesOf(std::string("a\0\xc3\xa9\xe2\x82\xac\0", 8)));
    EXPECT_EQ(desktop::buildCredentialsPlain(L"", L""), bytesOf(std::string("\0\0", 2)));
}

TEST(CredentialsPlain, SplitTakesPasswordUpToNextZeroOrEnd) {
    struct Case {
        std::string plain;
        bool ok;
        tstring account;
        tstring password;
    } cases[] = {
        {std::string("a\0p\0", 4), true, L"a", L"p"},
        {std::string("a\0p", 3), true, L"a", L"p"},
        {std::string("a\0p\0trailing", 12), true, L"a", L"p"},
        {std::string("a\0", 2), true, L"a", L""},
        {std::string("\0p\0", 3), true, L"", L"p"},
        {"no zero at all", false, L"-", L"-"},
    };
    for (const Case& c : cases) {
        tstring account = L"-", password = L"-";
        EXPECT_EQ(desktop::splitCredentialsPlain(bytesOf(c.plain), account, password), c.ok) << c.plain;
        EXPECT_EQ(account, c.account) << c.plain;
        EXPECT_EQ(password, c.password) << c.plain;
    }
}

TEST(CredentialsPlain, RoundTripKeepsNonAscii) {
    const tstring account = L"j\u00fcrgen@example.de", password = L"p\u00e4ss \u6f22\U0001F511";
    tstring a, p;
    ASSERT_TRUE(desktop::splitCredentialsPlain(desktop::buildCredentialsPlain(account, password), a, p));
    EXPECT_EQ(a, account);
    EXPECT_EQ(p, password);
}

TEST(OldCredentialsFile, AccountNeverChoosesThePath) {
    ::setenv("HOME", "/home/tester", 1);
    struct Case {
        tstring account;
        tstring path;
    } cases[] = {
        {L"ann@example.com", L"/home/tester/ann@example.com.pavop"},
        {L"", L""},
        {L".", L""},
        {L"..", L""},
        {L"../etc/passwd", L""},
        {L"a/b", L""},
        {tstring(L"a\0b", 3), L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop::oldCredentialsFilePath(c.account), c.path);
}

TEST(SaveDialog, FiltersFromTheSuggestedName) {
    struct Case {
        tstring fileName;
        std::vector<std::pair<tstring, tstring>> filters;
    } cases[] = {
        {L"report.pdf", {{L"pdf Files", L"*.[pP][dD][fF]"}, {L"All Files", L"*"}}},
        {L"archive.tar.gz", {{L"gz Files", L"*.[gG][zZ]"}, {L"All Files", L"*"}}},
        {L"notes", {{L"All Files", L"*"}}},
        {L"", {{L"All Files", L"*"}}},
        {L"odd.a*1", {{L"a*1 Files", L"*.[aA][*]1"}, {L"All Files", L"*"}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<tstring, tstring>> got;
        for (const desktop::FileFilter& f : desktop::saveDialogFilters(desktop::saveExtension(c.fileName)))
            got.emplace_back(f.description, f.pattern);
        EXPECT_EQ(got, c.filters);
    }
    EXPECT_EQ(desktop::saveExtension(L"report.pdf"), L"pdf");
    EXPECT_EQ(desktop::saveExtension(L"notes"), L"");
}

TEST(SaveDialog, DefaultExtensionOnlyForNamesWithoutOne) {
    struct Case {
        tstring chosen;
        tstring extension;
        tstring result;
    } cases[] = {
        {L"/tmp/report", L"pdf", L"/tmp/report.pdf"},     {L"/tmp/report.pdf", L"pdf", L"/tmp/report.pdf"},
        {L"/tmp/report.txt", L"pdf", L"/tmp/report.txt"}, {L"/tmp/.hidden", L"pdf", L"/tmp/.hidden.pdf"},
        {L"/tmp.d/report", L"pdf", L"/tmp.d/report.pdf"}, {L"/tmp/report", L"", L"/tmp/report"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop::withDefaultExtension(c.chosen, c.extension), c.result) << c.chosen;
}

TEST(SaveDialog, SuggestedNameIsCutToTheBuffer) {
    const tstring longName(40000, L'x');
    EXPECT_EQ(desktop::suggestedSaveName(longName), tstring(desktop::kFileNameBufferLength - 1, L'x'));
    EXPECT_EQ(desktop::suggestedSaveName(L"short.pdf"), L"short.pdf");
    EXPECT_EQ(desktop::suggestedSaveName(L"../../../../tmp/x.txt"), L"x.txt");
    EXPECT_EQ(desktop::suggestedSaveName(L"~/.config/autostart/pavo-update.desktop"), L"pavo-update.desktop");
    EXPECT_EQ(desktop::suggestedSaveName(L"..\\..\\win.ini"), L"win.ini");
    EXPECT_EQ(desktop::suggestedSaveName(L"dir/.."), L"");
}

TEST(DialogResults, ParseKeepsOrderAndJoinsWithoutDoubling) {
    std::vector<tstring> paths{L"stale"};
    EXPECT_TRUE(desktop::parseOpenFilenameResults({L"/home/u/a.txt"}, true, paths));
    EXPECT_EQ(paths, std::vector<tstring>{L"/home/u/a.txt"});

    const std::vector<tstring> three{L"/home/u/c.txt", L"/home/u/a.txt", L"/home/u/b.txt"};
    EXPECT_TRUE(desktop::parseOpenFilenameResults(three, true, paths));
    EXPECT_EQ(paths, three);

    EXPECT_TRUE(desktop::parseOpenFilenameResults({L"/a", L"/b"}, true, paths));
    EXPECT_EQ(paths, (std::vector<tstring>{L"/a", L"/b"}));

    EXPECT_FALSE(desktop::parseOpenFilenameResults(three, false, paths));
    EXPECT_TRUE(paths.empty());
    EXPECT_FALSE(desktop::parseOpenFilenameResults({}, true, paths));
}

TEST(DialogReplies, ArgumentListsPerMessage) {
    using Args = desktop::ReplyArguments;
    const desktop::DialogResult cancelled;
    const desktop::DialogResult one{true, {L"/x/a"}};
    const desktop::DialogResult two{true, {L"/x/a", L"/x/b"}};
    const desktop::DialogResult chosenEmpty{true, {}};

    EXPECT_EQ(desktop::buildOpenReply(cancelled), (Args{false}));
    EXPECT_EQ(desktop::buildOpenReply(two), (Args{true, tstring(L"/x/a"), tstring(L"/x/b")}));
    EXPECT_EQ(desktop::buildOpenReply(chosenEmpty), (Args{true}));

    EXPECT_EQ(desktop::buildSaveReply(cancelled), (Args{false}));
    EXPECT_EQ(desktop::buildSaveReply(one), (Args{true, tstring(L"/x/a")}));

    EXPECT_EQ(desktop::buildSaveAllReply(cancelled), Args{});
    EXPECT_EQ(desktop::buildSaveAllReply(one), (Args{true, tstring(L"/x/a")}));
}

TEST(Balloon, TitleAndTextAreCut) {
    const tstring hundred(100, L'T');
    EXPECT_EQ(desktop::cutBalloonText(hundred, desktop::kBalloonTitleLength), tstring(63, L'T'));
    EXPECT_EQ(desktop::cutBalloonText(tstring(300, L'b'), desktop::kBalloonTextLength).size(), 255u);
    EXPECT_EQ(desktop::cutBalloonText(L"short", desktop::kBalloonTitleLength), L"short");
}

TEST(Balloon, MarkupInTheTextIsEscaped) {
    EXPECT_EQ(desktop::escapeBodyMarkup(L"Ann: <img src=x onerror=\"y\"> <a href='u'>&amp;</a> caf\u00e9"),
              L"Ann: &lt;img src=x onerror=&quot;y&quot;&gt; &lt;a href=&#39;u&#39;&gt;&amp;amp;&lt;/a&gt; caf\u00e9");
    EXPECT_EQ(desktop::escapeBodyMarkup(L""), L"");
}

TEST(Opener, OnlyWebAndMailAddressesGoToTheBrowser) {
    struct Case {
        tstring url;
        bool allowed;
    } cases[] = {
        {L"http://example.com/", true}, {L"HTTPS://example.com/", true},  {L"mailto:ann@example.com", true},
        {L"file:///etc/passwd", false}, {L"javascript:alert(1)", false},  {L"ftp://example.com/", false},
        {L"/usr/bin/xterm", false},     {L" http://example.com/", false}, {L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desktop::isExternalBrowserUrl(c.url), c.allowed) << std::string(c.url.begin(), c.url.end());
        if (!c.allowed) {
            EXPECT_EQ(desktop::shellOpenUrl(c.url), desktop::kShellAccessDenied);
        }
    }
}

class DesktopEntry : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("pavo-entry-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_ / "odd dir $HOME \"q\" 100%");
        program_ = (dir_ / "odd dir $HOME \"q\" 100%" / "pavo").string();
        std::ofstream(program_) << "#!/bin/sh\n";
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    std::string program_;
};

TEST_F(DesktopEntry, OwnEntryRunsTheProgramWhateverItsPath) {
    const std::string entry = desktop::buildDesktopEntry(program_);
    EXPECT_TRUE(desktop::desktopEntryRuns(entry, program_)) << entry;
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/mailto;"), std::string::npos);
    EXPECT_FALSE(desktop::desktopEntryRuns(entry, "/usr/bin/other"));
}

TEST_F(DesktopEntry, OtherEntriesAreJudgedByTheirExec) {
    struct Case {
        std::string text;
        bool runs;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nName=P\nExec=" + program_ + "x %u\n", false},
        {"[Desktop Entry]\nType=Application\nName=P\nHidden=true\nExec=" + desktop::quoteExecArgument(program_) + "\n",
         false},
        {"[Desktop Entry]\nType=Link\nName=P\nExec=" + desktop::quoteExecArgument(program_) + "\n", false},
        {"[Desktop Entry]\nType=Application\nName=P\n", false},
        {"not a key file", false},
        {"[Desktop Entry]\nType=Application\nName=P\nExec=" + desktop::quoteExecArgument(program_) + " --flag %U\n",
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop::desktopEntryRuns(c.text, program_), c.runs) << c.text;
}

TEST(Mimeapps, MailtoDefaultKeepsEverythingElse) {
    const std::string before =
        "# user's own comment\n"
        "[Default Applications]\n"
        "text/html=firefox.desktop\n"
        "x-scheme-handler/mailto=thunderbird.desktop\n"
        "\n"
        "[Added Associations]\n"
        "x-scheme-handler/mailto=thunderbird.desktop;pavo-local.desktop;\n"
        "image/png=gimp.desktop;\n"
        "\n"
        "[Removed Associations]\n"
        "x-scheme-handler/mailto=pavo-local.desktop;evolution.desktop;\n";
    std::string after;
    ASSERT_TRUE(desktop::updateMimeapps(before, "pavo-local.desktop", after));
    for (const char* kept : {"# user's own comment", "text/html=firefox.desktop", "image/png=gimp.desktop;"})
        EXPECT_NE(after.find(kept), std::string::npos) << kept << "\n" << after;
    EXPECT_NE(
        after.find("[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/mailto=pavo-local.desktop;\n"),
        std::string::npos)
        << after;
    EXPECT_NE(after.find("x-scheme-handler/mailto=pavo-local.desktop;thunderbird.desktop;\n"), std::string::npos)
        << after;
    EXPECT_NE(after.find("[Removed Associations]\nx-scheme-handler/mailto=evolution.desktop;\n"), std::string::npos)
        << after;

    std::string again;
    ASSERT_TRUE(desktop::updateMimeapps(after, "pavo-local.desktop", again));
    EXPECT_EQ(again, after);
}

TEST(Mimeapps, EmptyAndBrokenFiles) {
    std::string result;
    ASSERT_TRUE(desktop::updateMimeapps("", "pavo.desktop", result));
    EXPECT_NE(result.find("[Default Applications]\nx-scheme-handler/mailto=pavo.desktop;\n"), std::string::npos)
        << result;
    EXPECT_NE(result.find("[Added Associations]\nx-scheme-handler/mailto=pavo.desktop;\n"), std::string::npos)
        << result;
    EXPECT_EQ(result.find("Removed"), std::string::npos);

    result = "untouched";
    EXPECT_FALSE(desktop::updateMimeapps("this is [not a key file\n", "pavo.desktop", result));
    EXPECT_EQ(result, "untouched");
}

}  // namespace
