// Saving the receive log: the bytes on disk (cp1251, CR LF), the replacement of an earlier
// file, and failures that must leave the earlier file and no stray temporary behind.
#include "convert.h"
#include "log_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

namespace verdan::testing {
namespace {

namespace fs = std::filesystem;

struct LogFileTest : ::testing::Test {
    fs::path Folder;

    void SetUp() override {
        std::random_device random;
        const std::string name = "verdan-log-" + std::to_string(random()) + std::to_string(random());
        Folder = fs::temp_directory_path() / name;
        ASSERT_TRUE(fs::create_directory(Folder));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(Folder, ignored);
    }

    static std::string ReadBytes(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
    static void WriteBytes(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(Folder))
            names.insert(entry.path().filename().string());
        return names;
    }
};

TEST_F(LogFileTest, LinesAreWrittenInCp1251WithCrLf) {
    const fs::path path = Folder / "RX_Lod.txt";
    SaveLogFile("14:05:09 Принят код 15\n14:06:00 Принят код 3", path);
    const std::string code = "\xCF\xF0\xE8\xED\xFF\xF2 \xEA\xEE\xE4 "; // "Принят код "
    EXPECT_EQ(ReadBytes(path), "14:05:09 " + code + "15\r\n14:06:00 " + code + "3\r\n");
    EXPECT_EQ(Entries(), std::set<std::string>{"RX_Lod.txt"});
}

TEST_F(LogFileTest, TextIsSplitIntoLinesOnLineFeeds) {
    const struct {
        const char* Text;
        const char* Bytes;
    } cases[] = {
        {"", ""},
        {"a", "a\r\n"},
        {"a\n", "a\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"\n", "\r\n"},
        {"a\n\nb", "a\r\n\r\nb\r\n"},
        {"a\n\n", "a\r\n\r\n"},
    };
    const fs::path path = Folder / "log.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.Text)));
        SaveLogFile(c.Text, path);
        EXPECT_EQ(ReadBytes(path), c.Bytes);
    }
}

TEST(Cp1251Test, EveryCharacterOfTheCodePageAndQuestionMarksForTheRest) {
    const struct {
        const char* Utf8;
        const char* Cp1251;
    } cases[] = {
        {"Az09 ~\t", "Az09 ~\t"},
        {"АБЮЯабюя", "\xC0\xC1\xDE\xDF\xE0\xE1\xFE\xFF"},
        {"Ёё№", "\xA8\xB8\xB9"},
        {"«»–—", "\xAB\xBB\x96\x97"},
        {"‘’“”‚„", "\x91\x92\x93\x94\x82\x84"},
        {"•…€‰™", "\x95\x85\x88\x89\x99"},
        {"ЂЃѓЉЊЌЋЏђљњќћџ", "\x80\x81\x83\x8A\x8C\x8D\x8E\x8F\x90\x9A\x9C\x9D\x9E\x9F"},
        {"†‡‹›", "\x86\x87\x8B\x9B"},
        {"\u00A0ЎўЈ¤Ґ¦§©Є¬\u00AD®Ї", "\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA9\xAA\xAC\xAD\xAE\xAF"},
        {"°±Іiґµ¶·єјЅѕї", "\xB0\xB1\xB2i\xB4\xB5\xB6\xB7\xBA\xBC\xBD\xBE\xBF"},
        {"і", "\xB3"},
        // Not in the code page: CJK, an emoji, the C1 control at the hole 0x98, Latin é.
        {"日😀\u0098é", "????"},
        // Malformed: stray continuation, invalid lead, overlong, surrogate, cut short.
        {"a\x80z", "a?z"},
        {"\xFF\xFE", "??"},
        {"\xC0\x80", "?"},
        {"\xED\xA0\x80", "?"},
        {"\xF4\x90\x80\x80", "?"},
        {"\xE2\x82" "A", "?A"},
        {"я\xD1", "\xFF?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Utf8);
        EXPECT_EQ(Utf8ToCp1251(c.Utf8), c.Cp1251);
    }
}

TEST_F(LogFileTest, SecondSaveReplacesTheFirst) {
    const fs::path path = Folder / "RX_Lod.txt";
    SaveLogFile("первая строка, довольно длинная\nвторая\n", path);
    SaveLogFile("ok", path);
    EXPECT_EQ(ReadBytes(path), "ok\r\n");
    EXPECT_EQ(Entries(), std::set<std::string>{"RX_Lod.txt"});
}

TEST_F(LogFileTest, NameWithoutFolderGoesToTheCurrentDirectory) {
    EXPECT_EQ(LOG_FILE_NAME, "RX_Lod.txt");
    fs::current_path(Folder);
    SaveLogFile("x", fs::path(LOG_FILE_NAME));
    EXPECT_EQ(ReadBytes(Folder / "RX_Lod.txt"), "x\r\n");
    EXPECT_EQ(Entries(), std::set<std::string>{"RX_Lod.txt"});
}

// Creation fails for root as well: below a regular file, and in a folder that is not there.
TEST_F(LogFileTest, FileThatCannotBeCreatedRaisesAndLeavesNothing) {
    WriteBytes(Folder / "plain", "old");
    for (const fs::path& path : {Folder / "plain" / "RX_Lod.txt", Folder / "missing" / "RX_Lod.txt"}) {
        SCOPED_TRACE(path.string());
        try {
            SaveLogFile("14:05:09 Принят код 15", path);
            ADD_FAILURE() << "the save did not raise";
        } catch (const EFileError& error) {
            EXPECT_EQ(error.what(), "Cannot create file " + path.string());
        }
        EXPECT_EQ(Entries(), std::set<std::string>{"plain"});
        EXPECT_EQ(ReadBytes(Folder / "plain"), "old");
    }
}

// The new file is complete but cannot take the target's place (a folder stands there): what
// stood there stays, and the temporary file is gone.
TEST_F(LogFileTest, FailedReplacementKeepsWhatWasThereAndRemovesTheTemporary) {
    const fs::path path = Folder / "RX_Lod.txt";
    fs::create_directory(path);
    WriteBytes(path / "old", "old");
    try {
        SaveLogFile("new", path);
        ADD_FAILURE() << "the save did not raise";
    } catch (const EFileError& error) {
        EXPECT_EQ(error.what(), "Cannot create file " + path.string());
    }
    EXPECT_EQ(Entries(), std::set<std::string>{"RX_Lod.txt"});
    EXPECT_EQ(ReadBytes(path / "old"), "old");
}

} // namespace
} // namespace verdan::testing
