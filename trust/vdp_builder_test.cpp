/*
 * Serializes three files: one holding a NUL byte, one with a two-byte UTF-8 character in its path
 * and content, and one empty. The header numbers must place the stored data right after the
 * 64-byte header, the index right after the data, and the manifest right after the index, running
 * to the end of the bytes. Each index entry and each manifest file is then checked against its
 * source file, in the order given.
 */
#include "tests/support/vdp_builder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

// The test package writer, read back without the package reader: the header
// field by field at its fixed offsets, and both texts with a JSON parser, the
// way a reader of our own packages elsewhere would take them.
namespace Gloamvale::Testing {
namespace {

// Reads `width` bytes as a little-endian number: byte i is shifted by 8*i, so bytes 40 00 00 00
// give 64. at() throws rather than reading past the end.
std::uint64_t HeaderNumber(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<std::uint64_t>(bytes.at(offset + i)) << (8 * i);
    }
    return value;
}

std::string Slice(const std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint64_t size) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset + size)};
}

TEST(VdpBuilderTest, WritesTheHeaderAndJsonTextsOfTheFormat) {
    const std::vector<VdpSourceFile> files{
        {"bin/GloamvaleClient.exe", std::string("MZ\0\x90", 4)},
        {"data/caf\xc3\xa9.txt", "caf\xc3\xa9"},
        {"empty.bin", ""},
    };
    const std::vector<std::uint8_t> bytes = SerializeVdpPackage(MakeVdpPackage(files));

    ASSERT_GE(bytes.size(), 64u);
    EXPECT_EQ(Slice(bytes, 0, 8), "GVVDP0\r\n");
    EXPECT_EQ(HeaderNumber(bytes, 8, 4), 0u);
    EXPECT_EQ(HeaderNumber(bytes, 12, 4), 64u);
    const std::uint64_t indexOffset = HeaderNumber(bytes, 16, 8);
    const std::uint64_t indexSize = HeaderNumber(bytes, 24, 8);
    const std::uint64_t manifestOffset = HeaderNumber(bytes, 32, 8);
    const std::uint64_t manifestSize = HeaderNumber(bytes, 40, 8);
    EXPECT_EQ(HeaderNumber(bytes, 48, 4), 1u);
    EXPECT_EQ(HeaderNumber(bytes, 52, 4), 0u);
    EXPECT_EQ(HeaderNumber(bytes, 56, 8), 0u);
    // The stored data is 4 bytes for the executable, 5 for the UTF-8 text (é takes two bytes) and
    // 0 for the empty file, so 64 + 9 puts the index at 73 with no gap.
    EXPECT_EQ(indexOffset, 64u + 4u + 5u);
    EXPECT_EQ(manifestOffset, indexOffset + indexSize);
    EXPECT_EQ(manifestOffset + manifestSize, bytes.size());

    const auto index = nlohmann::ordered_json::parse(Slice(bytes, indexOffset, indexSize), nullptr, false);
    ASSERT_FALSE(index.is_discarded());
    EXPECT_EQ(index.at("formatVersion"), 0);
    ASSERT_EQ(index.at("entries").size(), files.size());
    // Entries must be packed in file order: the running offset starts at the header end and grows
    // by each content size, so the empty file sits at 73 with size 0.
    std::uint64_t offset = 64;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].virtualPath);
        const auto& entry = index.at("entries").at(i);
        // The reader sees only members after the path, so it comes first.
        EXPECT_EQ(entry.begin().key(), "virtualPath");
        EXPECT_EQ(entry.at("virtualPath"), files[i].virtualPath);
        EXPECT_EQ(entry.at("offset"), offset);
        EXPECT_EQ(entry.at("size"), files[i].content.size());
        EXPECT_EQ(entry.at("compression"), "Stored");
        EXPECT_EQ(entry.at("sha256"), Sha256Hex(files[i].content));
        EXPECT_EQ(Slice(bytes, offset, files[i].content.size()), files[i].content);
        offset += files[i].content.size();
    }

    const auto manifest = nlohmann::ordered_json::parse(Slice(bytes, manifestOffset, manifestSize), nullptr, false);
    ASSERT_FALSE(manifest.is_discarded());
    EXPECT_EQ(manifest.at("formatName"), "Virtual Data Package v0");
    EXPECT_EQ(manifest.at("formatVersion"), 0);
    EXPECT_EQ(manifest.at("hashAlgorithm"), "SHA-256");
    ASSERT_EQ(manifest.at("files").size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(manifest.at("files").at(i).at("virtualPath"), files[i].virtualPath);
        EXPECT_EQ(manifest.at("files").at(i).at("sha256"), Sha256Hex(files[i].content));
    }
}

}  // namespace
}  // namespace Gloamvale::Testing
