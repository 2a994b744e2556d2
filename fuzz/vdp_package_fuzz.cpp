// The package validator and read-only mount, fed whole package files. A
// mounted package's entries lie inside the stored data region of the file,
// carry valid paths, "Stored" and a lowercase digest, and never repeat a path;
// every entry listed, mounted or not, reads only bytes of the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "trust/vdp_mount.h"
#include "trust/vdp_package.h"

namespace {

using namespace Gloamvale::Trust;

constexpr std::string_view kPackageName = "gloamvale_client.vdp";

void CheckValidation(const VdpValidationResult& validation, std::span<const std::uint8_t> bytes) {
    FUZZ_CHECK(validation.packageSize == bytes.size());
    FUZZ_CHECK(validation.valid == validation.issues.empty());
    if (!validation.indexText.empty()) {
        // The texts are the bytes of their ranges, which lie inside the file.
        FUZZ_CHECK(IsRangeWithin(validation.indexOffset, validation.indexSize, bytes.size()));
        FUZZ_CHECK(IsRangeWithin(validation.manifestOffset, validation.manifestSize, bytes.size()));
        FUZZ_CHECK(validation.indexText.size() == validation.indexSize);
        FUZZ_CHECK(validation.manifestText.size() == validation.manifestSize);
        FUZZ_CHECK(validation.indexText ==
                   std::string_view(reinterpret_cast<const char*>(bytes.data()) + validation.indexOffset,
                                    validation.indexSize));
        FUZZ_CHECK(validation.manifestText ==
                   std::string_view(reinterpret_cast<const char*>(bytes.data()) + validation.manifestOffset,
                                    validation.manifestSize));
    }
    if (validation.valid) {
        FUZZ_CHECK(validation.indexOffset >= 64);
        FUZZ_CHECK(validation.manifestOffset >= validation.indexOffset + validation.indexSize);
        FUZZ_CHECK(validation.indexSize != 0 && validation.manifestSize != 0);
    }
}

void CheckMountedEntry(const VdpMountedEntry& entry, const VdpMountResult& mount) {
    FUZZ_CHECK(entry.offset >= 64);
    FUZZ_CHECK(entry.offset <= mount.indexOffset && entry.size <= mount.indexOffset - entry.offset);
    FUZZ_CHECK(mount.indexOffset <= mount.packageSize);
    FUZZ_CHECK_MSG(ValidateVdpVirtualPath(entry.virtualPath).valid, entry.virtualPath);
    FUZZ_CHECK(entry.virtualPath.size() <= 240);
    FUZZ_CHECK(entry.virtualPath.find('\\') == std::string::npos);
    FUZZ_CHECK(entry.virtualPath.front() != '/');
    FUZZ_CHECK(("/" + std::string(entry.virtualPath) + "/").find("/../") == std::string::npos);
    FUZZ_CHECK(entry.compression == "Stored");
    FUZZ_CHECK(IsLowercaseSha256Hex(entry.sha256));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const VdpValidationResult validation = ValidateVdpPackage(kPackageName, bytes);
    CheckValidation(validation, bytes);

    const VdpMountResult mount = MountVdpPackage(kPackageName, bytes);
    FUZZ_CHECK(mount.packageSize == size);
    FUZZ_CHECK(mount.mounted == mount.issues.empty());
    FUZZ_CHECK(mount.indexText == validation.indexText && mount.manifestText == validation.manifestText);
    if (!validation.valid) {
        // An invalid package is reported, one issue per finding of the validator, and never scanned.
        FUZZ_CHECK(!mount.mounted && mount.entries.empty());
        FUZZ_CHECK(mount.issues.size() == validation.issues.size());
        return 0;
    }

    // The texts of the mount are views into the package bytes: none may point elsewhere.
    const auto insideBytes = [data, size](std::string_view text) {
        return text.empty() || (reinterpret_cast<const std::uint8_t*>(text.data()) >= data &&
                                reinterpret_cast<const std::uint8_t*>(text.data()) + text.size() <= data + size);
    };
    FUZZ_CHECK(insideBytes(mount.indexText) && insideBytes(mount.manifestText));
    std::set<std::string> paths;
    for (const VdpMountedEntry& entry : mount.entries) {
        FUZZ_CHECK(insideBytes(entry.virtualPath) && insideBytes(entry.compression) && insideBytes(entry.sha256));
        // Whatever the index says, reading an entry touches only the file's own bytes.
        const std::vector<std::uint8_t> copy = ReadVdpEntryBytes(bytes, entry);
        const std::span<const std::uint8_t> view = VdpEntryByteRange(bytes, entry);
        FUZZ_CHECK(copy.size() == view.size());
        FUZZ_CHECK(std::equal(copy.begin(), copy.end(), view.begin()));
        if (!view.empty()) {
            FUZZ_CHECK(view.data() >= data && view.data() + view.size() <= data + size);
        }
        const std::optional<VdpMountedEntry> found = FindVdpEntry(mount, entry.virtualPath);
        FUZZ_CHECK(found.has_value() && found->virtualPath == entry.virtualPath);
        if (!mount.mounted) {
            continue;
        }
        CheckMountedEntry(entry, mount);
        FUZZ_CHECK_MSG(paths.insert(std::string(entry.virtualPath)).second, entry.virtualPath);
        FUZZ_CHECK(view.size() == entry.size);
        FUZZ_CHECK(entry.size == 0 || view.data() == data + entry.offset);
    }
    if (mount.mounted) {
        FUZZ_CHECK(!mount.entries.empty());
    }
    return 0;
}
