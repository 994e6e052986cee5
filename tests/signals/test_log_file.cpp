// Saving the receive log: the bytes on disk (cp1251, CR LF), the replacement of an earlier
// file with what its user set kept, and failures that must leave the earlier file and no stray
// temporary behind.
#include "convert.h"
#include "log_file.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every fsync and rename of the process in order, each passed on to the C library, so that a
// test sees whether the bytes reached the disk before they took the file's name.
struct TFileCall {
    std::string Call;
    std::filesystem::path From; // the file flushed, or the old name of the renamed one
    std::filesystem::path To;
};
std::vector<TFileCall> FileCalls;

template <typename TFunction> TFunction* NextInLibrary(const char* name) {
    return reinterpret_cast<TFunction*>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd) {
    static const auto real = NextInLibrary<int(int)>("fsync");
    std::error_code ignored;
    FileCalls.push_back(
        {"fsync", std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored), {}});
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    static const auto real = NextInLibrary<int(const char*, const char*)>("rename");
    FileCalls.push_back({"rename", from, to});
    return real(from, to);
}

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
        Folder = fs::canonical(Folder);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        // A case may leave folders that take no new file; their entries must go as well.
        for (const auto& entry : fs::recursive_directory_iterator(Folder, ignored))
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::permissions(Folder, fs::perms::owner_all, fs::perm_options::add, ignored);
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
        {"\xE2\x82"
         "A",
         "?A"},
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

enum class TOutcome {
    Replaced, // a flushed temporary file renamed over it
    InPlace,  // the same file overwritten and flushed
    Refused,  // "Cannot create file", and nothing changed
    NotShown, // the case cannot be made with the permissions of this process
};

struct TSaveCase {
    const char* Name;
    void (*Make)(const fs::path& folder); // what stands in the folder before the save
    const char* Written;                  // the file, from the folder, that holds the text after it
    fs::perms Mode;                       // that file's mode after the save
    TOutcome AsUser;                      // for a process that the modes bind
    TOutcome AsAdministrator;             // for one that may write a read-only file (root)
};

void MakeFile(const fs::path& path, fs::perms mode, const std::string& bytes = "old") {
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, mode);
}

constexpr fs::perms P0444 = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms P0555 = P0444 | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
constexpr fs::perms P0600 = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms P0640 = P0600 | fs::perms::group_read;
constexpr fs::perms P0644 = P0640 | fs::perms::others_read;
constexpr fs::perms P0666 = P0644 | fs::perms::group_write | fs::perms::others_write;

// Whether this process may write a file whose mode forbids it, as root may: asked of the kernel
// for a file of mode 0444.
bool MayWriteReadOnlyFiles(const fs::path& folder) {
    const fs::path probe = folder / "probe";
    MakeFile(probe, P0444);
    const bool writable = ::faccessat(AT_FDCWD, probe.c_str(), W_OK, AT_EACCESS) == 0;
    fs::remove(probe);
    return writable;
}

// Every entry below the folder: links with what they name, folders with a final "/".
std::set<std::string> Tree(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string name = entry.path().lexically_relative(folder).string();
        if (entry.is_symlink())
            name += " -> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            name += "/";
        names.insert(name);
    }
    return names;
}

struct TFileState {
    bool Exists = false;
    struct stat Info {};
    std::string Bytes;
};

TFileState StateOf(const fs::path& path) {
    TFileState state;
    state.Exists = ::stat(path.c_str(), &state.Info) == 0;
    if (state.Exists) {
        std::ifstream file(path, std::ios::binary);
        state.Bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return state;
}

std::string Octal(fs::perms mode) {
    std::ostringstream text;
    text << std::oct << static_cast<unsigned>(mode);
    return text.str();
}

// The text reached the disk before it could be read under the file's name: a temporary file was
// flushed and then renamed to it, or the file itself was flushed and nothing renamed to it.
void ExpectFlushedBeforeNamed(const fs::path& written, TOutcome outcome) {
    std::vector<fs::path> flushed;
    const auto wasFlushed = [&flushed](const fs::path& path) {
        return std::find(flushed.begin(), flushed.end(), path) != flushed.end();
    };
    for (const TFileCall& call : FileCalls) {
        if (call.Call == "fsync") {
            flushed.push_back(call.From);
        } else if (call.To.lexically_normal() == written) {
            if (outcome != TOutcome::Replaced)
                ADD_FAILURE() << written << " was replaced by " << call.From << ", not overwritten in place";
            if (!wasFlushed(call.From))
                ADD_FAILURE() << call.From << " was renamed to " << written << " before it was flushed";
            return;
        }
    }
    if (outcome != TOutcome::InPlace)
        ADD_FAILURE() << "nothing was renamed to " << written;
    if (!wasFlushed(written))
        ADD_FAILURE() << written << " was not flushed";
}

// A careful editor's save: a link is followed, the earlier file keeps its mode and owner, a
// file that the process may not write is refused as a plain create refuses it, and a file whose
// folder takes no new file, or that has other names, is overwritten in place.
TEST_F(LogFileTest, SaveKeepsWhatTheUserSet) {
    const TSaveCase cases[] = {
        {"no earlier file", [](const fs::path&) {}, "RX_Lod.txt", P0644, TOutcome::Replaced,
         TOutcome::Replaced},
        {"earlier file of mode 0600", [](const fs::path& f) { MakeFile(f / "RX_Lod.txt", P0600); },
         "RX_Lod.txt", P0600, TOutcome::Replaced, TOutcome::Replaced},
        {"read-only earlier file", [](const fs::path& f) { MakeFile(f / "RX_Lod.txt", P0444); }, "RX_Lod.txt",
         P0444, TOutcome::Refused, TOutcome::Replaced},
        {"writable file in a read-only folder",
         [](const fs::path& f) {
             MakeFile(f / "RX_Lod.txt", P0640);
             fs::permissions(f, P0555);
         },
         "RX_Lod.txt", P0640, TOutcome::InPlace, TOutcome::NotShown},
        {"read-only file in a read-only folder",
         [](const fs::path& f) {
             MakeFile(f / "RX_Lod.txt", P0444);
             fs::permissions(f, P0555);
         },
         "RX_Lod.txt", P0444, TOutcome::Refused, TOutcome::NotShown},
        {"file with a second hard link",
         [](const fs::path& f) {
             MakeFile(f / "RX_Lod.txt", P0640);
             fs::create_hard_link(f / "RX_Lod.txt", f / "other.txt");
         },
         "RX_Lod.txt", P0640, TOutcome::InPlace, TOutcome::InPlace},
        {"chain of links, each relative to its own folder",
         [](const fs::path& f) {
             fs::create_directory(f / "sub");
             MakeFile(f / "sub" / "target.txt", P0600);
             fs::create_symlink("target.txt", f / "sub" / "link2");
             fs::create_symlink("sub/link2", f / "RX_Lod.txt");
         },
         "sub/target.txt", P0600, TOutcome::Replaced, TOutcome::Replaced},
        {"link to a file not yet there",
         [](const fs::path& f) {
             fs::create_directory(f / "sub");
             fs::create_symlink("sub/new.txt", f / "RX_Lod.txt");
         },
         "sub/new.txt", P0644, TOutcome::Replaced, TOutcome::Replaced},
        {"link to a writable file in a read-only folder",
         [](const fs::path& f) {
             fs::create_directory(f / "sub");
             MakeFile(f / "sub" / "target.txt", P0600);
             fs::permissions(f / "sub", P0555);
             fs::create_symlink("sub/target.txt", f / "RX_Lod.txt");
         },
         "sub/target.txt", P0600, TOutcome::InPlace, TOutcome::NotShown},
        {"loop of links",
         [](const fs::path& f) {
             fs::create_symlink("loop.txt", f / "RX_Lod.txt");
             fs::create_symlink("RX_Lod.txt", f / "loop.txt");
         },
         "RX_Lod.txt", P0644, TOutcome::Refused, TOutcome::Refused},
        {"folder at the name",
         [](const fs::path& f) {
             fs::create_directory(f / "RX_Lod.txt");
             MakeFile(f / "RX_Lod.txt" / "old", P0644);
         },
         "RX_Lod.txt/old", P0644, TOutcome::Refused, TOutcome::Refused},
    };
    const bool administrator = MayWriteReadOnlyFiles(Folder);
    const mode_t umask = ::umask(022);
    int row = 0;
    for (const TSaveCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TOutcome expected = administrator ? c.AsAdministrator : c.AsUser;
        if (expected == TOutcome::NotShown) {
            std::cout << "skipped: needs an ordinary user: " << c.Name << "\n";
            continue;
        }
        const fs::path folder = Folder / std::to_string(++row);
        fs::create_directory(folder);
        c.Make(folder);
        const fs::path written = folder / c.Written;
        const std::set<std::string> treeBefore = Tree(folder);
        const TFileState before = StateOf(written);
        FileCalls.clear();

        const fs::path path = folder / "RX_Lod.txt";
        bool refused = false;
        try {
            SaveLogFile("new", path);
        } catch (const EFileError& error) {
            refused = true;
            EXPECT_EQ(error.what(), "Cannot create file " + path.string());
        }
        EXPECT_EQ(refused, expected == TOutcome::Refused);

        const TFileState after = StateOf(written);
        std::set<std::string> treeAfter = treeBefore;
        if (expected != TOutcome::Refused)
            treeAfter.insert(c.Written);
        EXPECT_EQ(Tree(folder), treeAfter); // no stray temporary, and every link still a link
        EXPECT_EQ(after.Bytes, expected == TOutcome::Refused ? before.Bytes : "new\r\n");
        if (after.Exists) {
            EXPECT_EQ(Octal(fs::status(written).permissions()), Octal(c.Mode));
        }
        if (before.Exists && after.Exists) {
            EXPECT_EQ(after.Info.st_uid, before.Info.st_uid);
            EXPECT_EQ(after.Info.st_gid, before.Info.st_gid);
            EXPECT_EQ(after.Info.st_ino == before.Info.st_ino, expected != TOutcome::Replaced)
                << "true: the same file, overwritten in place";
        }
        if (expected != TOutcome::Refused)
            ExpectFlushedBeforeNamed(written, expected);
    }
    ::umask(umask);
}

// A file of another owner in a folder that anyone may write: a new file could not be given to
// that owner, so the file is overwritten in place and stays its owner's. Only root can make a
// file of another owner; a child process that runs as "nobody" saves it.
TEST_F(LogFileTest, AsRootFileOfAnotherOwnerIsOverwrittenInPlace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "skipped: needs root (only root can give a file to another owner)";
    fs::permissions(Folder, fs::perms::all);
    const fs::path path = Folder / "RX_Lod.txt";
    MakeFile(path, P0666);
    const TFileState before = StateOf(path);
    constexpr uid_t NOBODY = 65534;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 1;
        if (::setgroups(0, nullptr) == 0 && ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0) {
            try {
                SaveLogFile("new", path);
                code = 0;
            } catch (const EFileError&) {
                code = 2;
            }
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: could not become nobody, 2: the save was refused";
    const TFileState after = StateOf(path);
    EXPECT_EQ(after.Bytes, "new\r\n");
    EXPECT_EQ(after.Info.st_ino, before.Info.st_ino);
    EXPECT_EQ(after.Info.st_uid, before.Info.st_uid);
    EXPECT_EQ(Entries(), std::set<std::string>{"RX_Lod.txt"});
}

} // namespace
} // namespace verdan::testing
