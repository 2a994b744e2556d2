#include "handoff/command_line_paths.h"

#include <fstream>
#include <system_error>

#include "trust/activation_paths.h"

namespace Gloamvale::Launcher {

std::filesystem::path AbsoluteCommandLinePath(std::string_view text) {
    const std::filesystem::path path(text);
    std::error_code error;
    std::filesystem::path absolute = NormalizeAbsolutePath(path, error);
    return error ? path : absolute;
}

std::string ReadDetachedSignatureText(const std::filesystem::path& file) {
    std::ifstream in(WithSuffix(file, ".sig"), std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return {};
    }
    const std::size_t end = line.find_last_not_of("\n\r \t");
    line.erase(end == std::string::npos ? 0 : end + 1);
    return line;
}

std::string ResolveSignatureHex(std::string_view optionValue, const std::filesystem::path& file) {
    return optionValue.empty() ? ReadDetachedSignatureText(file) : std::string(optionValue);
}

}  // namespace Gloamvale::Launcher
