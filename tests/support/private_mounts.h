#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Mounts a test makes, in a mount namespace of the test process's own (and
// of the programs it starts): a test that dies leaves no mount behind on the
// machine. Each mount is undone, the last made first, as the value goes.
namespace Gloamvale::Testing {

class PrivateMounts {
public:
    // Enters the process's own mount namespace, once per process. Entering
    // needs root (or a user namespace) and a process with one thread.
    PrivateMounts();
    ~PrivateMounts();
    PrivateMounts(const PrivateMounts&) = delete;
    PrivateMounts& operator=(const PrivateMounts&) = delete;

    // False, with why(), where mounting is not allowed: the test skips.
    bool usable() const { return why_.empty(); }
    const std::string& why() const { return why_; }

    // `mount --bind from at`: the same disk, so the same device number; only
    // the mount tells it apart. False (and a test failure) when it fails.
    bool Bind(const std::filesystem::path& from, const std::filesystem::path& at);
    // A fresh tmpfs at `at`: another device.
    bool Tmpfs(const std::filesystem::path& at);
    // A fresh ext4 file system in the image file `image` (made here, a few
    // MiB), loop-mounted at `at`: a second disk. False where this machine has
    // no loop device or mkfs.ext4 (no test failure: the caller passes over
    // that shape and says so).
    bool Ext4Image(const std::filesystem::path& image, const std::filesystem::path& at);

private:
    std::string why_;
    std::vector<std::filesystem::path> mounted_;
};

}  // namespace Gloamvale::Testing
