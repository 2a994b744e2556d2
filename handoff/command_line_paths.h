#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// How the programs read paths and signatures from their command lines.
namespace Gloamvale::Launcher {

// The text as a path made absolute against the current folder and lexically
// normalised, without a trailing separator. When that cannot be done (no
// current folder) the path comes back as given, and the operation it is
// handed to refuses it as relative.
std::filesystem::path AbsoluteCommandLinePath(std::string_view text);

// The signature text of `file`: the first line of the file's path followed by
// ".sig", without trailing line feeds, carriage returns, blanks and tabs;
// empty when that file cannot be read.
std::string ReadDetachedSignatureText(const std::filesystem::path& file);

// The option's text when it is not empty, else ReadDetachedSignatureText(file).
std::string ResolveSignatureHex(std::string_view optionValue, const std::filesystem::path& file);

}  // namespace Gloamvale::Launcher
