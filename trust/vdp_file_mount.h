#pragma once

#include <filesystem>

// The mount check of a package file, as the activation and the startup
// recovery run it on the files they move.
namespace Gloamvale::Trust {

// Maps the file read-only and mounts it under its own file name; the bytes
// are never copied into memory.
bool VerifyVdpRuntimeMount(const std::filesystem::path& path);

}  // namespace Gloamvale::Trust
