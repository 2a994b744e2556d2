/*
 * Exercises the atomic writers, PendingFile and the whole-file copy against real entries in fresh
 * temporary folders. It covers replacement, failures that keep the old target, things planted at
 * the temporary name or at the target, exact modes under several umasks, name validation and
 * folder opening. The checks look at the file system afterwards: target contents, type and mode,
 * and that no temporary entry remains.
 */
#include "core/os/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/os/folder_chain.h"
#include "core/os/regular_file.h"
#include "tests/support/planted.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

using Testing::ReadFile;
using Testing::TempDir;
using Testing::WriteFile;

TEST(WriteFileAtomic, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    const TempDir dir;
    WriteFile(dir / "state.json", "old");
    // Default options: mode 0644 and no odd-target check. An empty error_code means success, so
    // ASSERT_FALSE requires the whole create, write and commit path to succeed.
    ASSERT_FALSE(WriteFileAtomic(dir / "state.json", "new bytes"));
    EXPECT_EQ(ReadFile(dir / "state.json"), "new bytes");
    EXPECT_FALSE(std::filesystem::exists(dir / "state.json.tmp"));
}

TEST(WriteFileAtomic, AFailedRenameKeepsTheOldTarget) {
    const TempDir dir;
    // A non-empty folder at the target cannot be replaced by a file.
    WriteFile(dir / "target" / "inside", "kept");
    // Without refuseOddTarget the temporary file is created and written. The rename onto a
    // non-empty folder then fails inside Commit, whose failure path runs Discard and unlinks the
    // temporary entry.
    const std::error_code error = WriteFileAtomic(dir / "target", "new");
    EXPECT_TRUE(error);
    EXPECT_EQ(ReadFile(dir / "target" / "inside"), "kept");
    EXPECT_FALSE(std::filesystem::exists(dir / "target.tmp"));
}

TEST(WriteFileAtomic, AFailedWriteKeepsTheOldTarget) {
    const TempDir dir;
    WriteFile(dir / "state.json", "old");
    // A folder holding a file stands at the temporary name: it can be
    // neither removed nor reused.
    WriteFile(dir / "state.json.tmp" / "inside", "kept");
    // unlinkat with no flags cannot remove a folder, so the stale entry stays and the exclusive
    // create fails on the existing name. Create returns before the entry is armed, so nothing is
    // unlinked and nothing is written.
    EXPECT_TRUE(WriteFileAtomic(dir / "state.json", "new"));
    EXPECT_EQ(ReadFile(dir / "state.json"), "old");
    EXPECT_EQ(ReadFile(dir / "state.json.tmp" / "inside"), "kept");
}

// Whatever stood at the temporary name (a crashed run's file, or something
// another user planted) is removed and the file is created new: never
// written through a symlink, never into a file someone else holds open,
// never into a FIFO.
TEST(WriteFileAtomic, APlantedTemporaryFileIsReplacedNeverReused) {
    enum class Planted { Symlink, HeldFile, Fifo };
    // Every planted kind gets its own fresh folder, so one case's leftovers cannot mask another's.
    for (const Planted planted : {Planted::Symlink, Planted::HeldFile, Planted::Fifo}) {
        const TempDir dir;
        const std::filesystem::path temp = dir / "report.json.tmp";
        WriteFile(dir / "report.json", "old");
        std::unique_ptr<Testing::PlantedFifo> fifo;
        UniqueFd held;
        switch (planted) {
            case Planted::Symlink:
                std::filesystem::create_symlink(dir / "elsewhere", temp);
                break;
            case Planted::HeldFile:
                WriteFile(temp, "");
                ::chmod(temp.c_str(), 0666);
                // The read-only descriptor keeps the planted inode alive after its name is
                // unlinked, so a later read shows whether it got any bytes.
                held = UniqueFd(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
                break;
            case Planted::Fifo:
                // The writer unlinks this FIFO before its exclusive create, so nothing is written
                // into it.
                fifo = std::make_unique<Testing::PlantedFifo>(temp);
                ASSERT_TRUE(fifo->ok());
                break;
        }

        // Mode 0600 lets the checks below show that the new file carries the asked mode; the
        // planted kind goes into the failure message.
        ASSERT_FALSE(WriteFileAtomic(dir / "report.json", "secret bytes", {.mode = 0600})) << static_cast<int>(planted);
        EXPECT_EQ(ReadFile(dir / "report.json"), "secret bytes");
        // symlink_status looks at the entry itself, so a dangling link left at the temporary name
        // would still count.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp)));
        // elsewhere never existed; a writer that followed the planted link would have created it.
        EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
        struct stat info {};
        ASSERT_EQ(::lstat((dir / "report.json").c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        if (held) {
            char byte = 0;
            // Zero bytes read means end of file: the unlinked inode kept its empty contents while
            // the bytes went to a newly created file.
            EXPECT_EQ(::read(held.get(), &byte, 1), 0) << "the held file received the bytes";
        }
        if (fifo) {
            EXPECT_EQ(fifo->Drain(), "");
        }
    }
}

// A FIFO, a device or a folder at the target is refused with a clear error
// and nothing is written to it or left beside it; a symlink there is
// replaced, and the file it pointed to stays as it was.
TEST(WriteFileAtomic, ATargetThatIsNotARegularFileIsRefused) {
    const TempDir dir;
    Testing::PlantedFifo fifo(dir / "fifo.json");
    ASSERT_TRUE(fifo.ok());
    std::filesystem::create_directory(dir / "folder.json");
    for (const std::filesystem::path& target : {dir / "fifo.json", dir / "folder.json",
                                                 std::filesystem::path("/dev/null")}) {
        const std::filesystem::path temp = dir / (target.filename().string() + ".tmp");
        // With refuseOddTarget, Create runs fstatat with AT_SYMLINK_NOFOLLOW and refuses what is
        // neither a regular file nor a symbolic link, before touching the temporary name.
        const std::error_code error = WriteFileAtomic(target, "bytes", {.refuseOddTarget = true});
        EXPECT_EQ(error, AtomicFileError::TargetNotRegularFile) << target << ": " << error.message();
        EXPECT_EQ(error.message(), "target exists and is not a regular file");
        EXPECT_FALSE(std::filesystem::exists(temp)) << temp;
    }
    EXPECT_EQ(fifo.Drain(), "");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.json"));

    WriteFile(dir / "victim", "root-only");
    std::filesystem::create_symlink(dir / "victim", dir / "linked.json");
    // A symbolic link passes the odd-target check, and the rename replaces the link entry itself,
    // so the file it pointed to is untouched.
    ASSERT_FALSE(WriteFileAtomic(dir / "linked.json", "report", {.refuseOddTarget = true}));
    EXPECT_EQ(ReadFile(dir / "victim"), "root-only");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "linked.json"));
    EXPECT_EQ(ReadFile(dir / "linked.json"), "report");
}

// The writer for a held folder: what stands at the target is replaced
// without being opened unless the caller asks for odd targets to be refused,
// and a name that is not one entry of the folder is never written.
TEST(WriteFileAtomicAt, ReplacesOrRefusesWhatStandsAtTheTargetAsAsked) {
    const TempDir dir;
    // One descriptor of the test folder serves every case; each PendingFile keeps its own
    // duplicate.
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    // A case gives the target name, whether a FIFO is planted there first, the options and the
    // error WriteFileAtomicAt must return.
    struct Case {
        const char* name;
        bool fifoAtTarget;
        AtomicWriteOptions options;
        std::error_code expected;
    } cases[] = {
        {"plain.json", false, {}, {}},
        {"fifo.json", true, {}, {}},
        {"kept.json", true, {.refuseOddTarget = true}, AtomicFileError::TargetNotRegularFile},
        {"private.json", false, {.mode = 0600, .closedToOthers = true}, {}},
        {"a/b.json", false, {}, std::make_error_code(std::errc::invalid_argument)},
        {"..", false, {}, std::make_error_code(std::errc::invalid_argument)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fifoAtTarget) {
            // mkfifo runs per case, so fifo.json and kept.json each start with their own FIFO.
            ASSERT_EQ(::mkfifo((dir / c.name).c_str(), 0600), 0);
        }
        AtomicWriteOptions options = c.options;
        // The temporary entry becomes "<name>.pending", which the check below looks for.
        options.tempSuffix = ".pending";
        EXPECT_EQ(WriteFileAtomicAt(folder.get(), c.name, "new", options), c.expected);
        EXPECT_FALSE(
            std::filesystem::exists(std::filesystem::symlink_status(dir / (std::string(c.name) + ".pending"))));
        if (!c.expected) {
            EXPECT_EQ(ReadFile(dir / c.name), "new");
            struct stat info {};
            ASSERT_EQ(::stat((dir / c.name).c_str(), &info), 0);
            // The expected mode is the case's own, 0644 when the case sets none.
            EXPECT_EQ(info.st_mode & 07777, c.options.mode);
        } else if (c.fifoAtTarget) {
            // A refused FIFO target stays a FIFO: nothing was renamed over it.
            EXPECT_TRUE(std::filesystem::is_fifo(dir / c.name));
        }
    }
    // An empty suffix makes the temporary name equal the target name, empty-suffix.json twice,
    // which Create refuses with EINVAL.
    EXPECT_EQ(WriteFileAtomicAt(folder.get(), "empty-suffix.json", "new", {.tempSuffix = ""}),
              std::make_error_code(std::errc::invalid_argument));
}

// The one temporary-file object, in a held folder, in each state
// it may meet: it is always created new (nothing planted at its name is
// reused or followed), refuses an odd target when asked, commits into the
// folder it holds even after that folder's path was taken away, and leaves no
// temporary entry behind whatever happens.
TEST(PendingFile, CreatesNewCommitsIntoItsHeldFolderAndNeverLeavesItsEntry) {
    // The entries planted before creation, and the way each case ends: commit, drop without
    // commit, or move the held folder away and then commit.
    enum class Planted { Nothing, HeldStaleFile, LinkAtTemp, FifoAtTarget, FolderAtTarget };
    enum class End { Commit, Drop, FolderMovedThenCommit };
    struct Case {
        const char* what;
        Planted planted;
        AtomicWriteOptions options;
        End end;
        std::error_code expected;
    } cases[] = {
        {"plain commit", Planted::Nothing, {}, End::Commit, {}},
        {"a stale temporary file is replaced", Planted::HeldStaleFile, {.mode = 0600}, End::Commit, {}},
        {"a link at the temporary name is not followed", Planted::LinkAtTemp, {}, End::Commit, {}},
        {"a FIFO target is replaced without the option", Planted::FifoAtTarget, {}, End::Commit, {}},
        {"a FIFO target is refused", Planted::FifoAtTarget, {.refuseOddTarget = true}, End::Commit,
         AtomicFileError::TargetNotRegularFile},
        {"a folder target is refused", Planted::FolderAtTarget, {.refuseOddTarget = true}, End::Commit,
         AtomicFileError::TargetNotRegularFile},
        {"a dropped file leaves the target", Planted::Nothing, {}, End::Drop, {}},
        {"a failed rename leaves the target", Planted::FolderAtTarget, {}, End::Commit, {}},
        {"the commit follows the held folder", Planted::Nothing, {.mode = 0640}, End::FolderMovedThenCommit, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir dir;
        const std::filesystem::path folder = dir / "data";
        const std::filesystem::path target = folder / "state.json";
        const std::filesystem::path temp = folder / "state.json.tmp";
        // WriteFile makes the data folder along with the old target, as the later folder open
        // relies on.
        WriteFile(target, "old");
        UniqueFd held;
        switch (c.planted) {
            case Planted::Nothing:
                break;
            case Planted::HeldStaleFile:
                WriteFile(temp, "");
                // The stale file is held open so that a later read shows whether its inode ever
                // received bytes.
                held = UniqueFd(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
                break;
            case Planted::LinkAtTemp:
                std::filesystem::create_symlink(dir / "elsewhere", temp);
                break;
            case Planted::FifoAtTarget:
                std::filesystem::remove(target);
                ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
                break;
            case Planted::FolderAtTarget:
                std::filesystem::remove(target);
                // Removing the file and writing inside the path turns the target into a non-empty
                // folder, which the rename of a file cannot replace.
                WriteFile(target / "inside", "kept");
                break;
        }
        std::error_code error;
        PendingFile pending;
        {
            // The object keeps its own descriptor of the folder.
            const UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(folderFd);
            pending = CreatePendingFileAt(folderFd.get(), "state.json", "state.json.tmp", c.options, error);
        }
        EXPECT_EQ(error, c.expected);
        // The object is non-empty exactly when creation reported no error, so refused cases never
        // reach the write or the commit.
        EXPECT_EQ(static_cast<bool>(pending), !c.expected);
        std::filesystem::path landed = target;
        if (pending) {
            ASSERT_FALSE(WriteAll(pending.Fd(), "new"));
            if (c.end == End::FolderMovedThenCommit) {
                // The folder is renamed away and an empty one is made at its old path. Commit's
                // renameat goes through the held descriptor, so the file lands in moved.
                std::filesystem::rename(folder, dir / "moved");
                std::filesystem::create_directory(folder);
                landed = dir / "moved" / "state.json";
            }
            // A rename onto the non-empty folder fails, so those cases expect Commit to report an
            // error.
            const bool renamable = c.planted != Planted::FolderAtTarget;
            if (c.end == End::Drop) {
                // Move-assigning an empty object runs Discard on the old one, which closes the
                // file and unlinks the temporary entry without renaming.
                pending = PendingFile();
            } else {
                // Commit returns an empty error_code on success, so !Commit() is true exactly when
                // the rename went through.
                EXPECT_EQ(!pending.Commit(), renamable);
            }
            if (c.end != End::Drop && renamable) {
                EXPECT_EQ(ReadFile(landed), "new");
                struct stat info {};
                ASSERT_EQ(::lstat(landed.c_str(), &info), 0);
                EXPECT_TRUE(S_ISREG(info.st_mode));
                EXPECT_EQ(info.st_mode & 07777, c.options.mode);
            }
        }
        if (c.end == End::Drop) {
            EXPECT_EQ(ReadFile(target), "old");
        }
        if (c.end == End::FolderMovedThenCommit) {
            // The fresh folder at the old path stays empty because nothing was done by path.
            EXPECT_TRUE(std::filesystem::is_empty(folder)) << "nothing goes back by path";
        }
        // The temporary entry is looked for where the file landed, which is moved rather than data
        // in the moved-folder case.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(landed.parent_path() / temp.filename())));
        EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
        if (c.planted == Planted::FifoAtTarget && c.expected) {
            EXPECT_TRUE(std::filesystem::is_fifo(target));
        }
        if (c.planted == Planted::FolderAtTarget) {
            EXPECT_EQ(ReadFile(target / "inside"), "kept");
        }
        if (held) {
            char byte = 0;
            // Zero bytes means end of file: the unlinked stale inode kept its empty contents.
            EXPECT_EQ(::read(held.get(), &byte, 1), 0) << "the stale file received the bytes";
        }
    }
}

// The mode asked for, never one the umask tightened or left loose.
TEST(PendingFile, GetsExactlyTheModeAskedUnderAnyUmask) {
    // Under umask 077 a plain create with 0644 would give 0600, and 0755 would give 0700. The
    // files must carry exactly the asked mode under both masks.
    for (const mode_t mask : {mode_t{077}, mode_t{0}}) {
        for (const mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0755}}) {
            SCOPED_TRACE(std::to_string(mask) + " " + std::to_string(mode));
            const TempDir dir;
            const mode_t before = ::umask(mask);
            std::error_code error;
            const UniqueFd folder = OpenFolder(ParentOrCurrent(dir / "file"), FolderRule::AsNamed, error);
            PendingFile pending = CreatePendingFileAt(folder.get(), "file", "file.tmp", {.mode = mode}, error);
            struct stat created {};
            // The mode is read through the open descriptor before Commit closes it, so it is
            // checked while the file is still being written.
            const bool stated = pending && ::fstat(pending.Fd(), &created) == 0;
            const std::error_code committed = pending.Commit();
            ::umask(before);
            ASSERT_TRUE(stated);
            ASSERT_FALSE(committed);
            EXPECT_EQ(created.st_mode & 07777, mode) << "while it was written";
            struct stat info {};
            ASSERT_EQ(::stat((dir / "file").c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, mode);
        }
    }
}

// Names that are not plain entries of the held folder (a temporary file that
// could not be renamed within it among them) are refused before anything is
// made.
TEST(PendingFile, RefusesNamesOutsideTheHeldFolder) {
    const TempDir dir;
    std::filesystem::create_directory(dir / "other");
    std::error_code error;
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The pairs of target and temporary names are: the same name twice, temporary names reaching
    // into the parent or a subfolder, a target with a slash, an empty temporary name, and the
    // target ".".
    for (const auto& [name, temp] : std::vector<std::pair<std::string, std::string>>{
             {"file", "file"}, {"file", "../file.tmp"}, {"file", "other/file.tmp"}, {"a/file", "file.tmp"}, {"file", ""}, {".", "x.tmp"}}) {
        EXPECT_FALSE(CreatePendingFileAt(folder.get(), name, temp, {}, error)) << name << " " << temp;
        EXPECT_EQ(error, std::errc::invalid_argument) << name << " " << temp;
    }
    // The name checks run before any unlink or create, so nothing appears in the subfolder or the
    // test folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "other"));
    EXPECT_FALSE(std::filesystem::exists(dir / "file.tmp"));
}

// Folders and files get the mode named, never one the umask loosened or
// tightened.
TEST(WriteFileAtomic, FoldersAndFilesGetExactlyTheirModeUnderAnyUmask) {
    // Under 077 a plain mkdir at 0755 would give 0700, and under 002 at 0777 it would give 0775.
    // The expectations below must hold for all three masks.
    for (const mode_t mask : {mode_t{002}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        const TempDir dir;
        const mode_t before = ::umask(mask);
        // MadeIfMissing makes a and a/b on the way to the file; the second write finds a already
        // there.
        const bool written = !WriteFileAtomic(dir / "a" / "b" / "state.json", "{}", {}, FolderRule::MadeIfMissing);
        const bool owner = !WriteFileAtomic(dir / "a" / "owner.json", "{}", {.mode = 0600}, FolderRule::MadeIfMissing);
        const bool folder = !CreateFoldersWithMode(dir / "c" / "d", 0700);
        ::umask(before);
        ASSERT_TRUE(written && owner && folder);
        const std::vector<std::pair<std::string, mode_t>> expected = {
            {"a", 0755}, {"a/b", 0755}, {"a/b/state.json", 0644}, {"a/owner.json", 0600}, {"c", 0700}, {"c/d", 0700}};
        for (const auto& [name, mode] : expected) {
            struct stat info {};
            ASSERT_EQ(::lstat((dir / name).c_str(), &info), 0) << name;
            EXPECT_EQ(info.st_mode & 07777, mode) << name;
        }
    }
}

// The path adapter opens the target's folder once, as asked: a missing one
// is made only when that is asked, and a failure names the folder.
TEST(WriteFileAtomic, OpensTheTargetsFolderAsAsked) {
    const TempDir dir;
    struct Case {
        const char* what;
        std::filesystem::path target;
        FolderRule folder;
        std::error_code expected;
    } cases[] = {
        {"a missing folder is not made as named", dir / "missing" / "file.json", FolderRule::AsNamed,
         std::make_error_code(std::errc::no_such_file_or_directory)},
        {"a missing folder is made when asked", dir / "made" / "deeper" / "file.json", FolderRule::MadeIfMissing, {}},
        {"a file on the way is no folder", dir / "plain" / "file.json", FolderRule::MadeIfMissing,
         std::make_error_code(std::errc::not_a_directory)},
    };
    // A regular file named plain stands where the third case needs a folder, so making the chain
    // fails with ENOTDIR.
    WriteFile(dir / "plain", "a file");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::path failed;
        // failedFolder receives the folder that could not be opened or made; it must be non-empty
        // on every failure.
        EXPECT_EQ(WriteFileAtomic(c.target, "bytes", {}, c.folder, &failed), c.expected);
        if (c.expected) {
            EXPECT_FALSE(std::filesystem::exists(c.target));
            EXPECT_FALSE(failed.empty());
        } else {
            EXPECT_EQ(ReadFile(c.target), "bytes");
            EXPECT_FALSE(std::filesystem::exists(c.target.string() + ".tmp"));
        }
    }
    // The AsNamed case made no folder on its way to failing.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(CopyOpenFileSynced, CopiesTheWholeSourceWhereverItsOffsetStands) {
    const TempDir dir;
    WriteFile(dir / "from", "the whole text");
    std::error_code error;
    const UniqueFd in = OpenRegularFile(dir / "from", O_RDONLY, error);
    ASSERT_TRUE(in);
    char first[4];
    ASSERT_EQ(::read(in.get(), first, sizeof first), 4);  // a caller that already read some of it
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd out = CreateNewFileAt(folder.get(), "to", 0600, error);
    ASSERT_TRUE(out);
    // CopyOpenFileSynced seeks the source back to its start before copying, so the four bytes
    // already read are copied too: all 14 bytes must arrive.
    EXPECT_FALSE(CopyOpenFileSynced(in.get(), out.get()));
    EXPECT_EQ(ReadFile(dir / "to"), "the whole text");
}

}  // namespace
}  // namespace Gloamvale::Core::Os
