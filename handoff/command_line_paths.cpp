/*
 * Turns command-line text and argv[0] into absolute paths, and finds the signature text kept in a
 * ".sig" beside a file. AbsoluteCommandLinePath and ExecutablePathFromArgv both go through
 * Trust::NormalizeAbsolutePath, and SiblingExecutablePath builds on ExecutablePathFromArgv. The
 * two signature readers differ: ReadDetachedSignatureText takes only the first line through
 * Core::ReadFirstLineAt, while ResolveSignatureHex reads the whole file through OpenNamedFile and
 * trims its end.
 */
#include "handoff/command_line_paths.h"

#include <fcntl.h>

#include <system_error>

#include "core/file_text.h"
#include "core/os/executable_path.h"
#include "core/os/named_file.h"
#include "trust/activation_paths.h"

namespace Gloamvale::Handoff {

std::filesystem::path AbsoluteCommandLinePath(std::string_view text) {
    const std::filesystem::path path(text);
    std::error_code error;
    std::filesystem::path absolute = Trust::NormalizeAbsolutePath(path, error);
    // On error the text comes back unchanged, so a relative path stays relative and a later check
    // can refuse it.
    return error ? path : absolute;
}

std::filesystem::path ExecutablePathFromArgv(int argc, const char* const* argv) {
    // No argv, a null argv[0] or an empty name all give the empty path.
    if (argc < 1 || argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') {
        return {};
    }
    const std::string_view program(argv[0]);
    // A name without a slash was looked up on PATH, so argv[0] says nothing about the folder and
    // the running executable's own path is asked for instead.
    if (program.find('/') == std::string_view::npos) {
        return Core::Os::CurrentExecutablePath();
    }
    std::error_code error;
    std::filesystem::path absolute = Trust::NormalizeAbsolutePath(std::filesystem::path(program), error);
    // Unlike AbsoluteCommandLinePath, a failure here gives the empty path rather than the raw
    // text.
    return error ? std::filesystem::path() : absolute;
}

std::filesystem::path SiblingExecutablePath(int argc, const char* const* argv, std::string_view name) {
    // Without argv[0] the current folder stands in for the program's folder: current folder
    // /home/u and name "GloamvaleUpdater.exe" give /home/u/GloamvaleUpdater.exe.
    if (argc < 1 || argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') {
        std::error_code error;
        const std::filesystem::path current = std::filesystem::current_path(error);
        return error ? std::filesystem::path() : current / name;
    }
    const std::filesystem::path program = ExecutablePathFromArgv(argc, argv);
    return program.empty() ? std::filesystem::path() : program.parent_path() / name;
}

std::string ReadDetachedSignatureText(const std::filesystem::path& file) {
    // AT_FDCWD resolves a relative file against the current folder, as a plain open would.
    return Core::ReadFirstLineAt(AT_FDCWD, Trust::WithSuffix(file, ".sig").native());
}

std::string ResolveSignatureHex(std::string_view optionValue, const std::filesystem::path& file,
                                std::string_view what, std::string* refusal) {
    // A given option wins without touching the disk, and `refusal` is then left as it was.
    if (!optionValue.empty()) {
        return std::string(optionValue);
    }
    const Core::Os::NamedFile signature = Core::Os::OpenNamedFile(Trust::WithSuffix(file, ".sig"));
    // The refusal is set from the open's outcome before any reading, so a later failed read does
    // not change it.
    if (refusal != nullptr) {
        *refusal = Core::Os::NamedFileRefusal(what, signature, "signature file");
    }
    // The whole file, not its first line: a ".sig" holding anything besides
    // the signature and its line end must not verify.
    std::string text;
    // Any read outcome other than Read, as for an unopened file, gives the empty text.
    if (!signature ||
        Core::ReadOpenFile(signature.fd.get(), Core::kMaxSignatureTextBytes, text) != Core::FileReadOutcome::Read) {
        return {};
    }
    return Core::TrimSignatureText(std::move(text));
}

}  // namespace Gloamvale::Handoff
