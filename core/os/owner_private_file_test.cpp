#include "core/os/owner_private_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "core/os/folder_chain.h"
#include "core/os/unique_fd.h"
#include "tests/support/planted.h"
#include "tests/support/player_account.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::TempDir;
using Testing::WriteFile;

struct stat LStat(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// The mode bits the writer sets must not depend on the caller's umask.
class OwnerPrivateFile : public ::testing::Test {
protected:
    OwnerPrivateFile() : previousUmask_(::umask(0)) {}
    ~OwnerPrivateFile() override { ::umask(previousUmask_); }

    TempDir dir_;
    mode_t previousUmask_;
};

TEST_F(OwnerPrivateFile, CreatesAPrivateFolderAndAPrivateFileWithExactlyTheBytes) {
    const fs::path folder = dir_ / "Gloamvale" / "SessionHandoff";
    for (const std::string& bytes : {std::string("token-abc"), std::string(), std::string("a\0b\r\n", 5)}) {
        ASSERT_FALSE(WriteOwnerPrivateFile(folder / "game-session.token", bytes));
        EXPECT_EQ(ReadFile(folder / "game-session.token"), bytes);
        const struct stat file = LStat(folder / "game-session.token");
        EXPECT_TRUE(S_ISREG(file.st_mode));
        EXPECT_EQ(file.st_mode & 07777, 0600u);
        EXPECT_EQ(file.st_uid, ::geteuid());
        const struct stat dir = LStat(folder);
        EXPECT_EQ(dir.st_mode & 07777, 0700u);
        EXPECT_EQ(dir.st_uid, ::geteuid());
        EXPECT_FALSE(fs::exists(folder / "game-session.token.tmp"));
    }
}

TEST_F(OwnerPrivateFile, TightensAnOpenFolderAndALeftOverTemporaryFile) {
    const fs::path folder = dir_ / "SessionHandoff";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
    WriteFile(folder / "session_handoff_1.json.tmp", "left from a crash");
    ::chmod((folder / "session_handoff_1.json.tmp").c_str(), 0666);

    ASSERT_FALSE(WriteOwnerPrivateFile(folder / "session_handoff_1.json", "{}"));
    EXPECT_EQ(LStat(folder).st_mode & 07777, 0700u);
    EXPECT_EQ(LStat(folder / "session_handoff_1.json").st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(folder / "session_handoff_1.json"), "{}");

    EXPECT_FALSE(MakeOwnerPrivateDirectory(dir_ / "fresh" / "deeper"));
    EXPECT_EQ(LStat(dir_ / "fresh" / "deeper").st_mode & 07777, 0700u);
}

TEST_F(OwnerPrivateFile, ALongContentReplacedByAShortOneLeavesNoTail) {
    const fs::path token = dir_ / "private" / "game-session.token";
    ASSERT_FALSE(WriteOwnerPrivateFile(token, std::string(4096, 'L')));
    ASSERT_FALSE(WriteOwnerPrivateFile(token, "short"));
    EXPECT_EQ(ReadFile(token), "short");
}

TEST_F(OwnerPrivateFile, RefusesAFolderThatIsNotPrivatelyOurs) {
    const fs::path real = dir_ / "real";
    fs::create_directory(real);
    ::chmod(real.c_str(), 0755);
    fs::create_directory_symlink(real, dir_ / "linked");
    WriteFile(dir_ / "file", "x");

    for (const fs::path& folder : {dir_ / "linked", dir_ / "file"}) {
        EXPECT_TRUE(MakeOwnerPrivateDirectory(folder)) << folder;
        EXPECT_TRUE(WriteOwnerPrivateFile(folder / "game-session.token", "secret")) << folder;
    }
    EXPECT_FALSE(fs::exists(real / "game-session.token"));
    EXPECT_FALSE(fs::exists(real / "game-session.token.tmp"));
    EXPECT_EQ(LStat(real).st_mode & 07777, 0755u) << "the folder behind the link was changed";
}

TEST_F(OwnerPrivateFile, RefusesAFolderAnotherUserOwns) {
    const fs::path foreign = dir_ / "foreign";
    fs::create_directory(foreign);
    ::chmod(foreign.c_str(), 0777);
    if (::chown(foreign.c_str(), 65534, 65534) != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    EXPECT_TRUE(MakeOwnerPrivateDirectory(foreign));
    EXPECT_TRUE(WriteOwnerPrivateFile(foreign / "game-session.token", "secret"));
    EXPECT_FALSE(fs::exists(foreign / "game-session.token"));
    EXPECT_EQ(LStat(foreign).st_mode & 07777, 0777u);
    EXPECT_EQ(LStat(foreign).st_uid, 65534u);
}

TEST_F(OwnerPrivateFile, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
    const fs::path folder = dir_ / "handoff";
    ASSERT_FALSE(WriteOwnerPrivateFile(folder / "game-session.token", "old"));

    // A folder holding a file at the temporary name can be neither removed
    // nor reused.
    WriteFile(folder / "game-session.token.tmp" / "inside", "kept");
    EXPECT_TRUE(WriteOwnerPrivateFile(folder / "game-session.token", "new"));
    EXPECT_EQ(ReadFile(folder / "game-session.token"), "old");
    fs::remove_all(folder / "game-session.token.tmp");

    // A folder that a rename cannot replace stands at the target.
    WriteFile(folder / "session_handoff_x.json" / "inside", "kept");
    EXPECT_TRUE(WriteOwnerPrivateFile(folder / "session_handoff_x.json", "{}"));
    EXPECT_EQ(ReadFile(folder / "session_handoff_x.json" / "inside"), "kept");
    EXPECT_FALSE(fs::exists(folder / "session_handoff_x.json.tmp"));
}

// A temporary file left from a time the folder was open to others is removed,
// never reused: its owner could keep a descriptor to read the token through,
// a FIFO would block the write, and a symlink would send the token elsewhere.
TEST_F(OwnerPrivateFile, APlantedTemporaryFileNeverReceivesTheToken) {
    enum class Planted { ForeignFile, Fifo, Symlink };
    for (const Planted planted : {Planted::ForeignFile, Planted::Fifo, Planted::Symlink}) {
        const TempDir dir;
        const fs::path folder = dir / "SessionHandoff";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const fs::path temp = folder / "game-session.token.tmp";
        UniqueFd held;
        std::unique_ptr<Testing::PlantedFifo> fifo;
        switch (planted) {
            case Planted::ForeignFile:
                WriteFile(temp, "");
                ::chmod(temp.c_str(), 0666);
                Testing::GiveToOtherUser(temp);  // as root; the held descriptor does the harm either way
                held = UniqueFd(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
                ASSERT_TRUE(held);
                break;
            case Planted::Fifo:
                fifo = std::make_unique<Testing::PlantedFifo>(temp);
                ASSERT_TRUE(fifo->ok());
                break;
            case Planted::Symlink:
                fs::create_symlink(dir / "elsewhere", temp);
                break;
        }

        ASSERT_FALSE(WriteOwnerPrivateFile(folder / "game-session.token", "token-abc")) << static_cast<int>(planted);
        EXPECT_EQ(ReadFile(folder / "game-session.token"), "token-abc");
        const struct stat file = LStat(folder / "game-session.token");
        EXPECT_TRUE(S_ISREG(file.st_mode));
        EXPECT_EQ(file.st_uid, ::geteuid());
        EXPECT_EQ(file.st_mode & 07777, 0600u);
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
        EXPECT_FALSE(fs::exists(dir / "elsewhere"));
        if (held) {
            char bytes[16];
            EXPECT_EQ(::read(held.get(), bytes, sizeof bytes), 0) << "the planted file received the token";
        }
        if (fifo) {
            EXPECT_EQ(fifo->Drain(), "");
        }
    }
}

// Every folder from the per-user base down to the handoff folder must be
// closed to others: whoever may write in one of them can move the handoff
// folder aside and put a token of their own where the client looks. The
// program's own folders ("Gloamvale", "SessionHandoff") that the caller owns
// are made closed again and used; the base open to others, a folder of
// another owner or a link is refused and left as it is.
TEST_F(OwnerPrivateFile, EveryFolderFromTheBaseDownMustBeClosedToOthers) {
    enum Who { Caller, OtherUser, SharedGroup };  // SharedGroup: the caller's, in a group others share
    struct Case {
        const char* name;
        mode_t baseMode;
        Who base;
        mode_t productMode;  // 0: "Gloamvale" does not exist yet
        Who product;
        bool productIsLink;
        mode_t sessionMode;  // 0: "SessionHandoff" does not exist yet
        Who session;
        bool written;
        mode_t productAfter;  // the product folder's mode after the write
        bool needsRoot;       // a root-owned folder, or one given to another user or group
    } cases[] = {
        {"everything fresh", 0700, Caller, 0, Caller, false, 0, Caller, true, 0700, false},
        {"base open to others", 0777, Caller, 0, Caller, false, 0, Caller, false, 0, false},
        {"base open to a shared group", 0770, SharedGroup, 0, Caller, false, 0, Caller, false, 0, true},
        {"base of another user", 0755, OtherUser, 0, Caller, false, 0, Caller, false, 0, true},
        {"root-owned sticky shared base", 01777, Caller, 0, Caller, false, 0, Caller, true, 0700, true},
        {"product folder open to everyone", 0700, Caller, 0777, Caller, false, 0, Caller, true, 0755, false},
        {"product folder open to a shared group", 0700, Caller, 0770, SharedGroup, false, 0, Caller, true, 0750,
         true},
        {"product folder a symlink", 0700, Caller, 0700, Caller, true, 0, Caller, false, 0, false},
        {"product folder of another user in a shared base", 01777, Caller, 0755, OtherUser, false, 0, Caller, false,
         0, true},
        {"handoff folder open to everyone", 0700, Caller, 0755, Caller, false, 0777, Caller, true, 0755, false},
        {"handoff folder of another user", 0700, Caller, 0755, Caller, false, 0777, OtherUser, false, 0, true},
    };
    const auto give = [](const fs::path& path, Who who) {
        if (who == OtherUser) {
            ASSERT_TRUE(Testing::GiveToOtherUser(path));
        } else if (who == SharedGroup) {
            ASSERT_TRUE(Testing::GiveToOtherGroup(path));
        }
    };
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0) {
            continue;  // only root owns a root-owned folder or gives one away
        }
        const TempDir dir;
        const fs::path base = dir / "Local";
        ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
        give(base, c.base);
        const fs::path product = base / "Gloamvale";
        const fs::path session = product / "SessionHandoff";
        const fs::path real = dir / "real-product";
        if (c.productIsLink) {
            ASSERT_EQ(::mkdir(real.c_str(), c.productMode), 0);
            fs::create_symlink(real, product);
        } else if (c.productMode != 0) {
            ASSERT_EQ(::mkdir(product.c_str(), c.productMode), 0);
            if (c.sessionMode != 0) {
                ASSERT_EQ(::mkdir(session.c_str(), c.sessionMode), 0);
                ::chmod(session.c_str(), c.sessionMode);
                give(session, c.session);
            }
            ::chmod(product.c_str(), c.productMode);
            give(product, c.product);
        }
        ::chmod(base.c_str(), c.baseMode);

        const std::error_code error = WriteOwnerPrivateFileBelow(base, fs::path("Gloamvale") / "SessionHandoff",
                                                                 "game-session.token", "token-abc");
        EXPECT_EQ(!error, c.written) << c.name << ": " << error.message();
        const fs::path token = session / "game-session.token";
        EXPECT_EQ(LStat(base).st_mode & 07777, c.baseMode) << c.name << ": the base is never changed";
        if (c.written) {
            EXPECT_EQ(ReadFile(token), "token-abc") << c.name;
            EXPECT_EQ(LStat(product).st_mode & 07777, c.productAfter) << c.name;
            EXPECT_EQ(LStat(session).st_mode & 07777, 0700u) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(token)) << c.name;
            EXPECT_FALSE(fs::exists(real / "SessionHandoff")) << c.name;
            if (c.productMode != 0 && !c.productIsLink) {
                EXPECT_EQ(LStat(product).st_mode & 07777, c.productMode) << c.name << ": a refused folder is kept";
            }
            if (c.sessionMode != 0) {
                EXPECT_EQ(LStat(session).st_mode & 07777, c.sessionMode) << c.name << ": a refused folder is kept";
            }
        }
    }
}

// A handoff folder of another account that the player cannot even open is
// refused as that account's, so the player is told whose it is.
TEST_F(OwnerPrivateFile, AFolderOfAnotherAccountThePlayerCannotOpenSaysWhoseItIs) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving folders to the player and another account needs root";
    }
    const TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path base = dir / "Local";
    const fs::path session = base / "Gloamvale" / "SessionHandoff";
    fs::create_directories(session);
    for (const fs::path& folder : {base, base / "Gloamvale"}) {
        ASSERT_TRUE(Testing::GiveToPlayer(folder, 0755));
    }
    ASSERT_EQ(::chmod(session.c_str(), 0700), 0);
    ASSERT_TRUE(Testing::GiveToOtherUser(session));
    const int result = Testing::RunAsPlayer(002, [&] {
        fs::path failed;
        const std::error_code error = WriteOwnerPrivateFileBelow(base, fs::path("Gloamvale") / "SessionHandoff",
                                                                 "game-session.token", "token", &failed);
        if (error != FolderChainError::ForeignOwner) {
            return 1;
        }
        if (failed != session) {
            return 2;
        }
        return FolderErrorClause(error, failed) == "belongs to another account (nobody)" ? 0 : 3;
    });
    EXPECT_EQ(result, 0) << "1: not refused as another account's, 2: another folder named, 3: another text";
}

// The folders above the per-user base are judged too: whoever may write the
// base's parent can rename the base away and put its own in place.
TEST_F(OwnerPrivateFile, AFolderAboveTheBaseThatOthersMayWriteIsRefused) {
    const TempDir dir;
    const fs::path above = dir / "shared";
    const fs::path base = above / "Local";
    fs::create_directories(base);
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(above.c_str(), 0777), 0);
    fs::path failed;
    const std::error_code error = WriteOwnerPrivateFileBelow(base, fs::path("Gloamvale") / "SessionHandoff",
                                                             "game-session.token", "token", &failed);
    EXPECT_EQ(error, FolderChainError::OpenToOthers);
    EXPECT_EQ(failed, above);
    EXPECT_FALSE(fs::exists(base / "Gloamvale"));
    // A link on the way is followed where it lies in a folder of the caller's.
    ASSERT_EQ(::chmod(above.c_str(), 0755), 0);
    fs::create_directory_symlink(base, dir / "linked");
    const std::error_code linked = WriteOwnerPrivateFileBelow(dir / "linked", fs::path("Gloamvale") / "SessionHandoff",
                                                              "game-session.token", "token", &failed);
    EXPECT_FALSE(linked) << linked.message() << ": " << failed;
    EXPECT_EQ(ReadFile(base / "Gloamvale" / "SessionHandoff" / "game-session.token"), "token");
}

}  // namespace
}  // namespace Gloamvale::Core::Os
