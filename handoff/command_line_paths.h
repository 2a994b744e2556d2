#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// How the programs read paths and signatures from their command lines.
namespace Gloamvale::Handoff {

// The text as a path made absolute against the current folder and lexically
// normalised, without a trailing separator. When that cannot be done (no
// current folder) the path comes back as given, and the operation it is
// handed to refuses it as relative.
std::filesystem::path AbsoluteCommandLinePath(std::string_view text);

// The running program's path from argv[0]: made absolute against the current
// folder when it names a folder; through /proc/self/exe when it is a bare
// name (the program was found on PATH, not in the current folder). Empty when
// the argument is missing or the path cannot be found.
std::filesystem::path ExecutablePathFromArgv(int argc, const char* const* argv);

// A program beside the running one: the folder of ExecutablePathFromArgv joined
// with `name`; the current folder itself when argv[0] is missing. Empty when
// neither can be found.
std::filesystem::path SiblingExecutablePath(int argc, const char* const* argv, std::string_view name);

// The signature text of `file`: the first line of the file's path followed by
// ".sig", without trailing line feeds, carriage returns, blanks and tabs;
// empty when that file cannot be read. The path adapter of
// ReadHeldSignatureText's reading (Core::ReadFirstLineAt): a link at the
// ".sig" is not followed, a FIFO there is not waited on.
std::string ReadDetachedSignatureText(const std::filesystem::path& file);

// The option's text when it is not empty, else the whole text of the file's
// ".sig" without its trailing line end, read as a file the caller names
// (OpenNamedFile): a ".sig" that is a link, another account's, or in a folder
// another account may change reads as empty, and `refusal`, when given,
// receives the one line "<what> refused the signature file "<path>": <why>.".
std::string ResolveSignatureHex(std::string_view optionValue, const std::filesystem::path& file,
                                std::string_view what = {}, std::string* refusal = nullptr);

}  // namespace Gloamvale::Handoff
