#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Small conversions shared by the diagnostics bundle and its redaction.
namespace Gloamvale::Launcher {

// The path's narrow text with every "\" turned into "/".
std::string PathToGenericString(const std::filesystem::path& path);

// The text's bytes, unchanged.
std::vector<std::uint8_t> TextToBytes(std::string_view text);

// The whole file, byte for byte, when it is a regular file itself (not a
// symlink, not a FIFO or device) of at most `maxBytes` bytes that opens for
// reading; else the empty text.
std::string ReadBoundedFileText(const std::filesystem::path& path, std::uint64_t maxBytes);
// The same for one name below an open folder.
std::string ReadBoundedFileTextAt(int dirFd, const char* name, std::uint64_t maxBytes);

}  // namespace Gloamvale::Launcher
