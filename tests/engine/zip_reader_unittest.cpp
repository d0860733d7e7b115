// The zip reader over a file stream: moving between entries, names and sizes, reading in
// blocks, the checksum check at close, and archives that cannot be read.
#include "engine/zip_reader.h"

#include <gtest/gtest.h>

#include "tests/install/ZipBuilder.h"
#include "tests/quoraxlib/TempDir.h"

namespace {

class ZipReaderTest : public ::testing::Test {
protected:
    engine::ZipReaderRef open(const std::vector<ZipEntry>& entries) {
        const std::string path = directory_.file("archive.zip");
        EXPECT_TRUE(writeZip(path, entries));
        return engine::ZipReader::create(engine::StreamReader::createForFile(std::wstring(path.begin(), path.end())));
    }
    engine::ZipReaderRef openBytes(const std::string& bytes) {
        const std::string path = directory_.file("bytes.zip");
        quoraxlib_test::writeFile(path, bytes);
        return engine::ZipReader::create(engine::StreamReader::createForFile(std::wstring(path.begin(), path.end())));
    }
    static std::string readAll(engine::ZipReader& reader, std::size_t block) {
        std::string out;
        std::vector<char> buffer(block);
        for (int read; (read = reader.readFile(buffer.data(), buffer.size())) > 0;)
            out.append(buffer.data(), static_cast<std::size_t>(read));
        return out;
    }

    quoraxlib_test::TempDir directory_;
};

TEST_F(ZipReaderTest, WalksTheEntriesInOrderWithNamesSizesAndContent) {
    const std::string large(70000, 'q');
    const auto reader = open({{"version.txt", "2.1.0"}, {"Code/Grüße.py", large}, {"empty", ""}});
    ASSERT_NE(reader, nullptr);
    struct Expected {
        std::wstring name;
        std::string content;
    } expected[] = {{L"version.txt", "2.1.0"}, {L"Code/Grüße.py", large}, {L"empty", ""}};
    bool more = reader->moveToFirstFile();
    for (const Expected& entry : expected) {
        SCOPED_TRACE(std::string(entry.name.begin(), entry.name.end()));
        ASSERT_TRUE(more);
        EXPECT_EQ(reader->getFileName(), entry.name);
        EXPECT_EQ(reader->getFileSize(), static_cast<std::int64_t>(entry.content.size()));
        ASSERT_TRUE(reader->openFile(""));
        EXPECT_EQ(readAll(*reader, 4096), entry.content);
        EXPECT_TRUE(reader->eof());
        EXPECT_EQ(reader->tell(), static_cast<std::int64_t>(entry.content.size()));
        EXPECT_TRUE(reader->closeFile());
        more = reader->moveToNextFile();
    }
    EXPECT_FALSE(more);
}

TEST_F(ZipReaderTest, FindsAnEntryByNameWithOrWithoutCase) {
    const auto reader = open({{"a.txt", "a"}, {"Version.TXT", "1"}});
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->moveToFile(L"version.txt", true));
    ASSERT_TRUE(reader->moveToFile(L"version.txt", false));
    EXPECT_EQ(reader->getFileName(), L"Version.TXT");
    EXPECT_TRUE(reader->moveToFile(L"a.txt", true));
    EXPECT_FALSE(reader->moveToFile(L"missing", false));
}

TEST_F(ZipReaderTest, AnEntryThatLiesAboutItsSizeFailsItsCheck) {
    const auto reader = open({{"long", "0123456789", 4}});
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->moveToFirstFile());
    EXPECT_EQ(reader->getFileSize(), 4);
    ASSERT_TRUE(reader->openFile(""));
    EXPECT_EQ(readAll(*reader, 3), "0123");
    EXPECT_FALSE(reader->closeFile());
}

TEST_F(ZipReaderTest, UnreadableArchivesGiveNoReader) {
    std::string whole;
    {
        open({{"a.txt", std::string(1000, 'a')}});
        whole = quoraxlib_test::readFile(directory_.file("archive.zip"));
    }
    for (const std::string& bytes :
         {std::string(), std::string("not a zip at all"), whole.substr(0, whole.size() - 30)})
        EXPECT_EQ(openBytes(bytes), nullptr) << bytes.size();
    EXPECT_EQ(engine::ZipReader::create(nullptr), nullptr);
    EXPECT_EQ(engine::StreamReader::createForFile(L"/nonexistent/archive.zip"), nullptr);
}

TEST_F(ZipReaderTest, NothingWorksWithoutAnOpenEntryOrAfterClose) {
    const auto reader = open({{"a.txt", "a"}});
    ASSERT_NE(reader, nullptr);
    char buffer[4];
    EXPECT_EQ(reader->readFile(buffer, sizeof buffer), -1);
    EXPECT_FALSE(reader->closeFile());
    EXPECT_EQ(reader->tell(), -1);
    ASSERT_TRUE(reader->moveToFirstFile());
    EXPECT_TRUE(reader->close());
    EXPECT_FALSE(reader->close());
    EXPECT_FALSE(reader->moveToFirstFile());
    EXPECT_FALSE(reader->openFile(""));
    EXPECT_EQ(reader->getFileName(), L"");
    EXPECT_EQ(reader->getFileSize(), -1);
}

}  // namespace
