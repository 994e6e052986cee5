// Saving the receive log on the Windows file system, under Wine: the text goes into a file
// beside the target and then takes its name, replacing the earlier file.
#include "convert.h"
#include "log_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Drives SaveLogFile against a real folder and judges the result by raw bytes and by the names
// left in the folder. The fixture builds that folder and the target path before each test and
// deletes both afterwards. The three tests cover a replaced file, a missing folder and a read-only
// target; in the two refused cases the tests also check that nothing was created or changed.
std::string ReadBytes(const fs::path& path) {
    // Binary mode keeps the \r\n pairs visible; text mode on Windows would fold them into \n.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> FolderContents(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

class Win32LogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps two runs at the same time out of each other's folder.
        FFolder = fs::temp_directory_path() / ("verdan-log-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(FFolder);
        FPath = FFolder / std::string(verdan::LOG_FILE_NAME);
    }
    void TearDown() override {
        // With an error code remove_all does not throw, so a failed clean-up cannot fail a test.
        std::error_code ignored;
        fs::remove_all(FFolder, ignored);
    }

    fs::path FFolder;
    fs::path FPath;
};

TEST_F(Win32LogFile, ReplacesTheEarlierFileWithCp1251Lines) {
    verdan::SaveLogFile("12:00:00 Принят код 15\n", FPath);
    verdan::SaveLogFile("12:00:01 Принят код 16\nконец", FPath);

    // The second text has no final newline, yet its last line ends in \r\n too.
    EXPECT_EQ(ReadBytes(FPath),
              "12:00:01 \xCF\xF0\xE8\xED\xFF\xF2 \xEA\xEE\xE4 16\r\n\xEA\xEE\xED\xE5\xF6\r\n");
    EXPECT_EQ(FolderContents(FFolder), std::vector<std::string>{std::string(verdan::LOG_FILE_NAME)});
}

TEST_F(Win32LogFile, MissingFolderIsReportedByName) {
    const fs::path path = FFolder / "missing" / std::string(verdan::LOG_FILE_NAME);
    try {
        verdan::SaveLogFile("text\n", path);
        FAIL() << "saved into a folder that does not exist";
    } catch (const verdan::EFileError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot create file " + path.string());
    }
    EXPECT_TRUE(FolderContents(FFolder).empty());
}

TEST_F(Win32LogFile, ReadOnlyFileIsRefusedAndKept) {
    verdan::SaveLogFile("12:00:00 Принят код 15\n", FPath);
    ASSERT_TRUE(SetFileAttributesA(FPath.string().c_str(), FILE_ATTRIBUTE_READONLY));
    const std::string before = ReadBytes(FPath);
    try {
        verdan::SaveLogFile("12:00:01 Принят код 16\n", FPath);
        FAIL() << "replaced a read-only file";
    } catch (const verdan::EFileError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot create file " + FPath.string());
    }
    EXPECT_EQ(ReadBytes(FPath), before);
    EXPECT_EQ(FolderContents(FFolder), std::vector<std::string>{std::string(verdan::LOG_FILE_NAME)});
    // Windows refuses to delete a read-only file, so the attribute goes before TearDown removes
    // the folder.
    SetFileAttributesA(FPath.string().c_str(), FILE_ATTRIBUTE_NORMAL);
}

} // namespace
