#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Writes game packages for tests and for the packing tool. Written apart from
// the reader so that each checks the other. The usual flow:
//
//   VdpPackageImage image = MakeVdpPackage({{"bin/client.exe", "MZ..."}});
//   image.entries[1].compression = "stored";    // break an index field
//   image.header.flags = 1;                     // or a header field
//   std::vector<std::uint8_t> bytes = SerializeVdpPackage(image);
//
// Every part stays editable until serialisation: the entries (what the index
// says), the index and manifest texts (regenerated from the entries unless
// set by hand), the header fields (computed from the layout unless set) and
// the filler bytes between the regions.
namespace Gloamvale::Testing {

struct VdpSourceFile {
    std::string virtualPath;
    std::string content;
};

// What the index says about one file. Tests may set any value, valid or not.
struct VdpIndexRecord {
    std::string virtualPath;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string compression = "Stored";
    std::string sha256;
};

// Header fields; an unset one is computed from the layout when serialised.
struct VdpHeaderFields {
    std::array<std::uint8_t, 8> magic{'G', 'V', 'V', 'D', 'P', '0', '\r', '\n'};
    std::uint32_t formatVersion = 0;
    std::uint32_t headerSize = 64;
    std::optional<std::uint64_t> indexOffset;
    std::optional<std::uint64_t> indexSize;
    std::optional<std::uint64_t> manifestOffset;
    std::optional<std::uint64_t> manifestSize;
    std::uint32_t hashAlgorithm = 1;
    std::uint32_t flags = 0;
    std::array<std::uint8_t, 8> reserved{};
};

enum class VdpMemberOrder {
    Packer,  // virtualPath, offset, size, compression, sha256
    Sorted,  // alphabetical, so virtualPath comes last
};

struct VdpPackageImage {
    VdpHeaderFields header;
    // Stored file bytes, written from offset 64 on.
    std::string data;
    // Filler between the stored data and the index.
    std::string gapBeforeIndex;
    std::vector<VdpIndexRecord> entries;
    VdpMemberOrder memberOrder = VdpMemberOrder::Packer;
    // When set, written instead of the texts generated from `entries`.
    std::optional<std::string> indexText;
    std::optional<std::string> manifestText;
    std::string gapBeforeManifest;
    std::string trailing;
};

// Lowercase hex SHA-256 of `bytes`.
std::string Sha256Hex(std::string_view bytes);

// A valid package image: the files stored back to back from offset 64 in the
// given order, one index record per file with its real digest.
VdpPackageImage MakeVdpPackage(const std::vector<VdpSourceFile>& files);

// The index and manifest texts for `entries` as the release packer writes them.
std::string FormatVdpIndex(const std::vector<VdpIndexRecord>& entries, VdpMemberOrder order = VdpMemberOrder::Packer);
std::string FormatVdpManifest(const std::vector<VdpIndexRecord>& entries);

// The index and manifest texts the image will carry.
std::string VdpIndexTextOf(const VdpPackageImage& image);
std::string VdpManifestTextOf(const VdpPackageImage& image);

// Offset of the index (64 + data + gap) and of the manifest in the serialised image.
std::uint64_t VdpIndexPlacement(const VdpPackageImage& image);
std::uint64_t VdpManifestPlacement(const VdpPackageImage& image);

// The package bytes: header, data, gap, index, gap, manifest, trailing.
std::vector<std::uint8_t> SerializeVdpPackage(const VdpPackageImage& image);

// The regular files below `folder` (symlinks and special files skipped), with
// "/"-separated relative paths in byte order. A folder that cannot be listed
// or a file that cannot be read sets `failure` (naming it) and gives nothing,
// so that no package is made from part of the folder.
std::vector<VdpSourceFile> CollectVdpSourceFiles(const std::filesystem::path& folder, std::string& failure);

// Serialises `image` into `path` (parent folders created). False on a write error.
bool WriteVdpPackage(const std::filesystem::path& path, const VdpPackageImage& image);

}  // namespace Gloamvale::Testing
