// Packs the regular files of a folder into a game package:
//   gloamvale_vdp_pack <folder> <output.vdp>
// The written package is mounted once more to prove it reads back.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/os/atomic_file.h"
#include "core/os/mapped_file.h"
#include "tests/support/vdp_builder.h"
#include "trust/vdp_mount.h"

namespace {

using namespace Gloamvale;

// Prints the message under the tool's name and returns exit code 1, while usage errors return 2.
int Fail(const std::string& message) {
    std::fprintf(stderr, "gloamvale_vdp_pack: %s\n", message.c_str());
    return 1;
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view text) {
    // Walks one code point at a time. ASCII keeps length 1 and low 0, so it passes; a lone
    // continuation byte, 0xC0, 0xC1 or a lead of 0xF5 and above reaches the last branch and fails.
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // Sequence length, smallest value of that length, payload bits of the lead.
        std::size_t length = 1;
        std::uint32_t low = 0;
        std::uint32_t value = lead;
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = 0x10000;
            value = lead & 0x07;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = 0x800;
            value = lead & 0x0F;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            low = 0x80;
            value = lead & 0x1F;
        } else if (lead >= 0x80) {
            return false;
        }
        // Checked before the continuation loop so it never reads past the text.
        if (length > text.size() - at) {
            return false;
        }
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            value = (value << 6) | (next & 0x3F);
        }
        // Catches what the lead ranges let through: E0 80 80 decodes to 0, below 0x800, an
        // overlong form; ED A0 80 gives 0xD800, a surrogate; F4 90 80 80 gives 0x110000, above the
        // maximum.
        if (value < low || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        at += length;
    }
    return true;
}

// The index is UTF-8 JSON that carries paths unescaped up to the next quote
// and entries up to the next "}", so such names cannot be packed faithfully.
bool CanCarry(const std::string& path) {
    return Trust::ValidateVdpVirtualPath(path).valid && path.find_first_of("\"}") == std::string::npos &&
           IsUtf8(path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gloamvale_vdp_pack <folder> <output.vdp>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // Made absolute so that parent_path below names a folder even for a bare name such as out.vdp,
    // whose own parent path would be empty.
    const std::filesystem::path output = std::filesystem::absolute(argv[2]).lexically_normal();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return Fail("not a folder: " + folder.string());
    }
    if (!Trust::HasVdpExtension(output.filename().string())) {
        return Fail("the package name must end in .vdp: " + output.string());
    }

    std::string failure;
    const std::vector<Testing::VdpSourceFile> files = Testing::CollectVdpSourceFiles(folder, failure);
    if (!failure.empty()) {
        return Fail(failure);
    }
    if (files.empty()) {
        return Fail("no files to pack in " + folder.string());
    }
    // All names are checked before anything is written, so an unpackable name writes nothing.
    for (const Testing::VdpSourceFile& file : files) {
        if (!CanCarry(file.virtualPath)) {
            return Fail("file name cannot be stored in a package: " + file.virtualPath);
        }
    }

    // A failure here is not reported by itself: error is overwritten by the write below, whose
    // result is what gets checked.
    std::filesystem::create_directories(output.parent_path(), error);
    const std::vector<std::uint8_t> bytes = Testing::SerializeVdpPackage(Testing::MakeVdpPackage(files));
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Any non-zero error code from the write ends the run.
    if ((error = Core::Os::WriteFileAtomic(output, text, {.refuseOddTarget = true}))) {
        return Fail("could not write " + output.string() + ": " + error.message());
    }

    // When mapping fails, an empty span is handed to the mount, so the mount result alone decides
    // the outcome; a failed mount without issues is reported as a read error.
    const Core::Os::MappedFile mapped = Core::Os::MappedFile::Open(output, error);
    const Trust::VdpMountResult mount =
        Trust::MountVdpPackage(output.filename().string(), error ? std::span<const std::uint8_t>{} : mapped.bytes());
    if (!mount.mounted) {
        return Fail("the written package does not mount: " +
                    (mount.issues.empty() ? std::string("read error") : mount.issues.front().message));
    }
    // Counts come from the mounted package, not from the source list, so they show what actually
    // reads back.
    std::printf("packed %zu files (%llu bytes) into %s\n", mount.entries.size(),
                static_cast<unsigned long long>(mount.packageSize), output.c_str());
    return 0;
}
