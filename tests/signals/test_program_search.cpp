// Finding the program's own file for the second copy, in real temporary folders.
#include "program_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace verdan {
namespace {

namespace fs = std::filesystem;

const std::string NAME = "verdan";

// Gives each test its own empty root folder and puts the working directory back afterwards, since
// that directory belongs to the whole process.
class ProgramSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        // The random suffix keeps runs at the same time from sharing a folder.
        m_root = fs::temp_directory_path() / ("verdan-search-" + std::to_string(random()));
        fs::create_directories(m_root);
        m_cwd = fs::current_path();
    }
    void TearDown() override {
        // Step out of the tree before deleting it, as a test may have made a folder inside it
        // current.
        fs::current_path(m_cwd);
        // With an error code, a failed cleanup does not throw out of the teardown.
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // A folder under the test's root, optionally holding the program with the given rights.
    fs::path Folder(const std::string& name) {
        const fs::path folder = m_root / name;
        fs::create_directories(folder);
        return folder;
    }
    fs::path Program(const fs::path& folder, fs::perms perms = fs::perms::owner_all) {
        const fs::path file = folder / NAME;
        // The temporary stream closes at the end of this statement, so the text is written before
        // the rights change.
        std::ofstream(file) << "#!/bin/sh\n";
        // Replaces the rights outright, so the umask has no say in them.
        fs::permissions(file, perms);
        return file;
    }

    fs::path m_root;
    fs::path m_cwd;
};

TEST_F(ProgramSearch, OwnFolderComesFirst) {
    const auto own = Folder("own");
    const auto bin = Folder("bin");
    const auto expected = Program(own);
    Program(bin);

    EXPECT_EQ(FindProgram(NAME, own, bin.string()), expected);
}

TEST_F(ProgramSearch, ThenTheSearchPathInOrder) {
    const auto own = Folder("own");
    const auto first = Folder("first");
    const auto second = Folder("second");
    const auto third = Folder("third");
    // The own folder and the first entry stay empty, so the search must pass both and stop before
    // the third.
    const auto expected = Program(second);
    Program(third);

    const std::string path = first.string() + ":" + second.string() + ":" + third.string();
    EXPECT_EQ(FindProgram(NAME, own, path), expected);
}

TEST_F(ProgramSearch, SkipsFilesNobodyMayRunAndFolders) {
    const auto own = Folder("own");
    const auto readable = Folder("readable");
    const auto folderOfThatName = Folder("dir");
    // A folder normally carries execute bits too, so rights alone would not rule it out.
    fs::create_directories(folderOfThatName / NAME);
    const auto groupOnly = Folder("group");
    Program(own, fs::perms::owner_read | fs::perms::owner_write);
    Program(readable, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Mode 0410: the owner may not execute it, yet the group's bit is enough for a match.
    const auto expected = Program(groupOnly, fs::perms::owner_read | fs::perms::group_exec);

    const std::string path = readable.string() + ":" + folderOfThatName.string() + ":" + groupOnly.string();
    EXPECT_EQ(FindProgram(NAME, own, path), expected);
}

// Empty and relative entries would mean the current directory, which holds a program here.
TEST_F(ProgramSearch, NeverTheCurrentDirectory) {
    const auto here = Folder("here");
    Program(here);
    Folder("here/sub");
    Program(here / "sub");
    fs::current_path(here);

    // Splits into "", ".", "", "sub", "./sub" and ""; relative to the current folder, each leads
    // to a runnable program.
    EXPECT_EQ(FindProgram(NAME, Folder("own"), ":.::sub:./sub:"), std::nullopt);
    EXPECT_EQ(FindProgram(NAME, fs::path(), ""), std::nullopt);
    EXPECT_EQ(FindProgram(NAME, fs::path("."), "."), std::nullopt);
}

TEST_F(ProgramSearch, NothingFound) {
    // A search path entry that does not exist is passed over without an exception.
    EXPECT_EQ(
        FindProgram(NAME, Folder("own"), (m_root / "missing").string() + ":" + Folder("empty").string()),
        std::nullopt);
}

} // namespace
} // namespace verdan
