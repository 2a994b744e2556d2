#pragma once

#include <filesystem>
#include <string>

// The mount check of a package file, as the activation and the startup
// recovery run it on the files they move.
namespace Gloamvale::Trust {

// Maps the file read-only and mounts it under its own file name; the bytes
// are never copied into memory.
bool VerifyVdpRuntimeMount(const std::filesystem::path& path);
// The same for a file the caller holds open (readable), mounted under `name`.
bool VerifyVdpRuntimeMount(int fd, const std::string& name);
// The same for the entry `name` of the folder held open as `dirFd`, opened
// there once (a link followed); the path form opens the file as named.
bool VerifyVdpRuntimeMountAt(int dirFd, const std::string& name);

}  // namespace Gloamvale::Trust
