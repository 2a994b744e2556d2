#include "core/os/named_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core/file_text.h"
#include "core/os/folder_rules.h"
#include "tests/support/other_account.h"
#include "tests/support/planted.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

namespace fs = std::filesystem;
using Testing::TempDir;
using Testing::WriteFile;

// A folder of the caller's with one file of its own, `file`, beside a folder
// every account may write into (as /tmp), where another account leaves what
// it likes.
class NamedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "files of another account need root";
        }
        fs::permissions(dir_.path(), fs::perms(0755));
        fs::create_directories(own());
        fs::create_directories(shared());
        ASSERT_EQ(::chmod(shared().c_str(), 01777), 0);
        WriteFile(file(), "signature\n");
    }
    fs::path own() const { return dir_ / "own"; }
    fs::path shared() const { return dir_ / "shared"; }
    fs::path file() const { return own() / "GloamvaleLauncher.exe.sig"; }

    // Reads what the judged descriptor holds.
    static std::string Read(const NamedFile& named) {
        std::string bytes;
        EXPECT_EQ(ReadOpenFile(named.fd.get(), 1 << 20, bytes), FileReadOutcome::Read);
        return bytes;
    }

    TempDir dir_{"gloamvale-named-file"};
};

// Each way a named file could be another account's, or could be changed by
// one, is refused through the rule's own words, naming the file (or the
// folder on the way); nothing of it is opened.
TEST_F(NamedFileTest, RefusesWhatAnotherAccountOwnsMayWriteOrPointsAt) {
    const fs::path friends = shared() / "friends.sig";
    const fs::path link = shared() / "link.sig";
    // Another account leaves its own file and a link to it in the shared folder.
    const Testing::OtherAccountProcess other([&] {
        return ::symlink(friends.c_str(), link.c_str()) == 0 && ::close(::creat(friends.c_str(), 0644)) == 0;
    });
    ASSERT_TRUE(other.succeeded());

    const fs::path theirs = dir_ / "theirs";
    const struct {
        const char* name;
        std::function<void()> prepare;
        fs::path named;
        fs::path refused;
        std::string line;
    } cases[] = {
        {"another account's link", {}, link, link, "Test refused the file \"" + link.string() + "\": a link."},
        {"another account's file", {}, friends, friends,
         "Test refused the file \"" + friends.string() + "\": belongs to another account (54321)."},
        {"a link of the caller's own to its own file",
         [&] { fs::create_symlink(file(), own() / "own-link.sig"); }, own() / "own-link.sig", own() / "own-link.sig",
         "Test refused the file \"" + (own() / "own-link.sig").string() + "\": a link."},
        {"a file others may write", [&] { ASSERT_EQ(::chmod(file().c_str(), 0666), 0); }, file(), file(),
         "Test refused the file \"" + file().string() + "\": writable by another account."},
        {"a folder another account owns",
         [&] {
             fs::create_directories(theirs);
             WriteFile(theirs / "state.json", "{}");
             ASSERT_TRUE(Testing::GiveToOtherUser(theirs));
         },
         theirs / "state.json", theirs,
         "Test refused the file \"" + (theirs / "state.json").string() + "\": the folder \"" + theirs.string() +
             "\" belongs to another account (nobody)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare) {
            c.prepare();
        }
        const NamedFile named = OpenNamedFile(c.named);
        EXPECT_FALSE(named);
        EXPECT_TRUE(IsFolderChainRefusal(named.error)) << named.error.message();
        EXPECT_EQ(named.refused, c.refused);
        EXPECT_EQ(NamedFileRefusal("Test", named), c.line);
    }
}

// A folder on the way that another account may write, by an ACL that names
// it or a group it shares, is refused there; closed again, the file opens.
TEST_F(NamedFileTest, RefusesAFolderOnTheWayAnotherAccountMayWrite) {
    for (const Testing::OpenToAnotherAccount& way : Testing::WaysAnotherAccountMayWrite()) {
        SCOPED_TRACE(way.name);
        if (!way.open(own())) {
            continue;
        }
        const NamedFile named = OpenNamedFile(file());
        EXPECT_FALSE(named);
        EXPECT_EQ(NamedFileRefusal("Test", named, "state file"), "Test refused the state file \"" + file().string() +
                                                                  "\": the folder \"" + own().string() +
                                                                  "\" is writable by another account.");
        ASSERT_TRUE(way.close(own()));
        EXPECT_TRUE(OpenNamedFile(file()));
    }
}

// What is not a file the caller could mean (missing, a FIFO, a folder) is
// not opened, without blocking, and is no refusal of the rule.
TEST_F(NamedFileTest, WhatIsNoRegularFileIsNotOpenedAndNotRefused) {
    ASSERT_EQ(::mkfifo((own() / "fifo").c_str(), 0600), 0);
    const struct {
        fs::path path;
        std::errc expected;
    } cases[] = {
        {own() / "missing", std::errc::no_such_file_or_directory},
        {own() / "missing" / "below", std::errc::no_such_file_or_directory},
        {own() / "fifo", std::errc::not_supported},
        {own() / ".", std::errc::is_a_directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const NamedFile named = OpenNamedFile(c.path);
        EXPECT_FALSE(named);
        EXPECT_EQ(named.error, std::make_error_code(c.expected));
        EXPECT_FALSE(named.refusedByRule());
        EXPECT_EQ(NamedFileRefusal("Test", named), "");
    }
}

// The control road: the caller's own file, reached directly, through a
// root-owned link in the shared folder to the caller's folder, and by a
// relative name; the bytes read come from the descriptor judged.
TEST_F(NamedFileTest, OpensTheCallersOwnFileThroughARootOwnedLinkOnTheWay) {
    fs::create_directory_symlink(own(), shared() / "roots");
    const fs::path relative = fs::relative(file(), fs::current_path());
    for (const fs::path& path : {file(), shared() / "roots" / file().filename(), relative}) {
        SCOPED_TRACE(path);
        const NamedFile named = OpenNamedFile(path);
        ASSERT_TRUE(named) << named.error.message();
        EXPECT_TRUE(S_ISREG(named.info.st_mode));
        EXPECT_EQ(Read(named), "signature\n");
    }
}

}  // namespace
}  // namespace Gloamvale::Core::Os
