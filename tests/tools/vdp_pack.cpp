// Packs the regular files of a folder into a game package:
//   gloamvale_vdp_pack <folder> <output.vdp>
// The written package is mounted once more to prove it reads back.
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/os/atomic_file.h"
#include "core/os/mapped_file.h"
#include "tests/support/vdp_builder.h"
#include "trust/vdp_mount.h"

namespace {

using namespace Gloamvale;

int Fail(const std::string& message) {
    std::fprintf(stderr, "gloamvale_vdp_pack: %s\n", message.c_str());
    return 1;
}

// The index carries paths unescaped up to the next quote and entries up to
// the next "}", so such names cannot be packed faithfully.
bool CanCarry(const std::string& path) {
    return Launcher::ValidateVdpVirtualPath(path).valid && path.find_first_of("\"}") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gloamvale_vdp_pack <folder> <output.vdp>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::filesystem::path output = std::filesystem::absolute(argv[2]).lexically_normal();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return Fail("not a folder: " + folder.string());
    }
    if (!Launcher::HasVdpExtension(output.filename().string())) {
        return Fail("the package name must end in .vdp: " + output.string());
    }

    const std::vector<Testing::VdpSourceFile> files = Testing::CollectVdpSourceFiles(folder);
    if (files.empty()) {
        return Fail("no files to pack in " + folder.string());
    }
    for (const Testing::VdpSourceFile& file : files) {
        if (!CanCarry(file.virtualPath)) {
            return Fail("file name cannot be stored in a package: " + file.virtualPath);
        }
    }

    std::filesystem::create_directories(output.parent_path(), error);
    const std::vector<std::uint8_t> bytes = Testing::SerializeVdpPackage(Testing::MakeVdpPackage(files));
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if ((error = Core::Os::WriteFileAtomic(output, text, output.string() + ".tmp", 0644))) {
        return Fail("could not write " + output.string() + ": " + error.message());
    }

    const Core::Os::MappedFile mapped = Core::Os::MappedFile::Open(output, error);
    const Launcher::VdpMountResult mount =
        Launcher::MountVdpPackage(output.filename().string(), error ? std::span<const std::uint8_t>{} : mapped.bytes());
    if (!mount.mounted) {
        return Fail("the written package does not mount: " +
                    (mount.issues.empty() ? std::string("read error") : mount.issues.front().message));
    }
    std::printf("packed %zu files (%llu bytes) into %s\n", mount.entries.size(),
                static_cast<unsigned long long>(mount.packageSize), output.c_str());
    return 0;
}
