/*
 * Builds Virtual Data Package images for tests and turns them into bytes. MakeVdpPackage lays out
 * the file contents and writes one index record per file. The Format functions render the index
 * and manifest JSON from those records. SerializeVdpPackage writes a 64-byte little-endian header,
 * then data, gaps, index, manifest and trailing bytes. For each text and each header offset or
 * size, it uses the image's hand-set value when there is one and the computed layout otherwise.
 * CollectVdpSourceFiles reads a folder into source files, and WriteVdpPackage stores the
 * serialised bytes in a file.
 */
#include "tests/support/vdp_builder.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace Gloamvale::Testing {
namespace {

// The header SerializeVdpPackage writes is 8 magic bytes, two 4-byte fields, four 8-byte fields,
// two 4-byte fields and 8 reserved bytes, which is 64 in all. Offsets use this constant, not
// header.headerSize, so changing that field moves nothing.
constexpr std::uint64_t kHeaderSize = 64;

// Little-endian, low byte first: 0x0102 over 4 bytes gives 02 01 00 00. Bits beyond byteCount
// bytes are dropped.
void PutLe(std::vector<std::uint8_t>& out, std::uint64_t value, int byteCount) {
    for (int i = 0; i < byteCount; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void Append(std::vector<std::uint8_t>& out, std::string_view bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// String values are written as they are, without JSON escapes, because the
// reader takes them up to the next double quote; tests rely on that to plant
// any bytes in a path.
void AppendEntryMembers(std::string& out, const VdpIndexRecord& entry, VdpMemberOrder order) {
    const std::string path = "\"virtualPath\": \"" + entry.virtualPath + "\"";
    const std::string offset = "\"offset\": " + std::to_string(entry.offset);
    const std::string size = "\"size\": " + std::to_string(entry.size);
    const std::string compression = "\"compression\": \"" + entry.compression + "\"";
    const std::string sha256 = "\"sha256\": \"" + entry.sha256 + "\"";
    // Pointers to the five member strings, so both orders share the same text. Every member except
    // the last ends with a comma.
    std::vector<const std::string*> members;
    if (order == VdpMemberOrder::Packer) {
        members = {&path, &offset, &size, &compression, &sha256};
    } else {
        // Sorted order is the member names alphabetically: compression, offset, sha256, size,
        // virtualPath.
        members = {&compression, &offset, &sha256, &size, &path};
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        out += "      " + *members[i] + (i + 1 < members.size() ? ",\n" : "\n");
    }
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // length comes back as 32 for SHA-256. Each byte becomes two characters, high nibble first, so
    // 0xA7 gives "a7".
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0F]);
    }
    return hex;
}

VdpPackageImage MakeVdpPackage(const std::vector<VdpSourceFile>& files) {
    VdpPackageImage image;
    for (const VdpSourceFile& file : files) {
        VdpIndexRecord record;
        record.virtualPath = file.virtualPath;
        // Offsets run on from the end of the header: files of 2 and 3 bytes get offsets 64 and 66,
        // and data then holds 5 bytes. compression keeps its default of "Stored".
        record.offset = kHeaderSize + image.data.size();
        record.size = file.content.size();
        record.sha256 = Sha256Hex(file.content);
        image.entries.push_back(std::move(record));
        image.data += file.content;
    }
    return image;
}

std::string FormatVdpIndex(const std::vector<VdpIndexRecord>& entries, VdpMemberOrder order) {
    // With no records the entries array is empty. Records are separated by commas, with none after
    // the last, as JSON requires.
    std::string text = "{\n  \"formatVersion\": 0,\n  \"entries\": [\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        text += "    {\n";
        AppendEntryMembers(text, entries[i], order);
        text += i + 1 < entries.size() ? "    },\n" : "    }\n";
    }
    text += "  ]\n}\n";
    return text;
}

std::string FormatVdpManifest(const std::vector<VdpIndexRecord>& entries) {
    std::uint64_t totalSize = 0;
    for (const VdpIndexRecord& entry : entries) {
        // totalSize sums the sizes the records claim, not the length of the stored data, so
        // editing a record's size changes it too. fileCount is the number of records.
        totalSize += entry.size;
    }
    std::string text =
        "{\n  \"formatName\": \"Virtual Data Package v0\",\n  \"formatVersion\": 0,\n"
        "  \"hashAlgorithm\": \"SHA-256\",\n  \"fileCount\": " +
        std::to_string(entries.size()) + ",\n  \"totalSize\": " + std::to_string(totalSize) + ",\n  \"files\": [\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        text += "    {\"virtualPath\": \"" + entries[i].virtualPath +
                "\", \"size\": " + std::to_string(entries[i].size) + ", \"sha256\": \"" + entries[i].sha256 + "\"}";
        text += i + 1 < entries.size() ? ",\n" : "\n";
    }
    text += "  ]\n}\n";
    return text;
}

std::string VdpIndexTextOf(const VdpPackageImage& image) {
    // A hand-set text replaces the generated one, so edits to entries then no longer reach the
    // index.
    return image.indexText ? *image.indexText : FormatVdpIndex(image.entries, image.memberOrder);
}

std::string VdpManifestTextOf(const VdpPackageImage& image) {
    return image.manifestText ? *image.manifestText : FormatVdpManifest(image.entries);
}

std::uint64_t VdpIndexPlacement(const VdpPackageImage& image) {
    return kHeaderSize + image.data.size() + image.gapBeforeIndex.size();
}

std::uint64_t VdpManifestPlacement(const VdpPackageImage& image) {
    // Uses the index text that will actually be written, so a hand-set index moves the manifest.
    // Example: 5 data bytes, no gaps and a 100-byte index put the index at 69 and the manifest at
    // 169.
    return VdpIndexPlacement(image) + VdpIndexTextOf(image).size() + image.gapBeforeManifest.size();
}

std::vector<std::uint8_t> SerializeVdpPackage(const VdpPackageImage& image) {
    const std::string index = VdpIndexTextOf(image);
    const std::string manifest = VdpManifestTextOf(image);
    const VdpHeaderFields& header = image.header;

    std::vector<std::uint8_t> out;
    out.reserve(VdpManifestPlacement(image) + manifest.size() + image.trailing.size());
    // The magic and reserved bytes are copied as they are; every numeric field goes through PutLe.
    out.insert(out.end(), header.magic.begin(), header.magic.end());
    PutLe(out, header.formatVersion, 4);
    PutLe(out, header.headerSize, 4);
    // Unset offsets and sizes take the real layout. A set value is written as given, so a test can
    // make the header disagree with the body.
    PutLe(out, header.indexOffset.value_or(VdpIndexPlacement(image)), 8);
    PutLe(out, header.indexSize.value_or(index.size()), 8);
    PutLe(out, header.manifestOffset.value_or(VdpManifestPlacement(image)), 8);
    PutLe(out, header.manifestSize.value_or(manifest.size()), 8);
    PutLe(out, header.hashAlgorithm, 4);
    PutLe(out, header.flags, 4);
    out.insert(out.end(), header.reserved.begin(), header.reserved.end());
    Append(out, image.data);
    Append(out, image.gapBeforeIndex);
    Append(out, index);
    Append(out, image.gapBeforeManifest);
    Append(out, manifest);
    Append(out, image.trailing);
    return out;
}

std::vector<VdpSourceFile> CollectVdpSourceFiles(const std::filesystem::path& folder, std::string& failure) {
    failure.clear();
    std::vector<VdpSourceFile> files;
    std::error_code error;
    // With default options the iterator does not descend into symlinked folders, and symlinked
    // files are skipped below.
    auto it = std::filesystem::recursive_directory_iterator(folder, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::filesystem::path path = it->path();
        const bool symlink = it->is_symlink(error);
        const bool regular = !error && it->is_regular_file(error);
        // An error from either status check ends the walk and is reported after the loop as a
        // listing failure.
        if (error) {
            break;
        }
        if (symlink || !regular) {
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        std::ostringstream read;
        if (in.is_open()) {
            read << in.rdbuf();
        }
        std::string content = std::move(read).str();
        // is_open catches a file that could not be opened; bad catches a read that failed partway
        // through.
        if (!in.is_open() || in.bad()) {
            failure = "cannot read " + path.string();
            return {};
        }
        files.push_back({path.lexically_relative(folder).generic_string(), std::move(content)});
    }
    if (error) {
        failure = "cannot list " + folder.string() + ": " + error.message();
        return {};
    }
    // The iterator's order is unspecified, so the paths are sorted. std::string compares bytes as
    // unsigned, so "a.txt" (0x2E) sorts before "a/b" (0x2F).
    std::sort(files.begin(), files.end(),
              [](const VdpSourceFile& a, const VdpSourceFile& b) { return a.virtualPath < b.virtualPath; });
    return files;
}

bool WriteVdpPackage(const std::filesystem::path& path, const VdpPackageImage& image) {
    std::error_code error;
    if (path.has_parent_path()) {
        // A failure here is ignored: the open below then fails, and the function returns false.
        std::filesystem::create_directories(path.parent_path(), error);
    }
    const std::vector<std::uint8_t> bytes = SerializeVdpPackage(image);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing first lets a failed final flush show in the stream state that is returned.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace Gloamvale::Testing
