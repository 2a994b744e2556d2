/*
 * Checks the streamed file digest against an independent helper and a fixed expected text. The
 * inputs are an empty file, a tiny one and one that crosses a chunk boundary. Sources that cannot
 * be read must give the empty text.
 */
#include "trust/sha256_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"
#include "trust/file_chunks.h"

namespace Gloamvale::Trust {
namespace {

TEST(Sha256HexOfFileTest, DigestsWholeFilesAcrossChunkBoundaries) {
    Testing::TempDir dir;
    // One full chunk plus 17 bytes, so the last update sees a short second chunk.
    const std::string spanning(kFileChunkBytes + 17, 'x');
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"abc", "abc"},
        {"one chunk and a bit", spanning},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        Testing::WriteFile(dir / name, bytes);
        EXPECT_EQ(Sha256HexOfFile(dir / name), Testing::Sha256Hex(bytes));
    }
    // The standard's check value, so the helper above is not the only witness.
    EXPECT_EQ(Sha256HexOfFile(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256HexOfFileTest, UnreadableSourcesGiveTheEmptyText) {
    Testing::TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    EXPECT_EQ(Sha256HexOfFile(dir / "missing"), "");
    // A directory cannot be read to its end any more than a missing file can, so both give "".
    EXPECT_EQ(Sha256HexOfFile(dir / "folder"), "");
}

}  // namespace
}  // namespace Gloamvale::Trust
