#include "tests/support/private_mounts.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Gloamvale::Testing {
namespace {

std::string Failure(const char* what) { return std::string(what) + " failed: " + std::strerror(errno); }

// Empty once the process is in a namespace of its own whose mounts reach no
// other one.
std::string EnterPrivateNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) {
        return Failure("unshare(CLONE_NEWNS)") + " (mounting needs root and a test process with one thread)";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return Failure("making / private");
    }
    return {};
}

}  // namespace

PrivateMounts::PrivateMounts() {
    static const std::string entered = EnterPrivateNamespace();
    why_ = entered;
}

PrivateMounts::~PrivateMounts() {
    for (auto at = mounted_.rbegin(); at != mounted_.rend(); ++at) {
        EXPECT_EQ(::umount2(at->c_str(), MNT_DETACH), 0) << *at << ": " << std::strerror(errno);
    }
}

bool PrivateMounts::Bind(const std::filesystem::path& from, const std::filesystem::path& at) {
    if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        ADD_FAILURE() << Failure("mount --bind") << ": " << from << " at " << at;
        return false;
    }
    mounted_.push_back(at);
    return true;
}

bool PrivateMounts::Ext4Image(const std::filesystem::path& image, const std::filesystem::path& at) {
    // mount(8) sets the loop device up to free itself when the mount goes,
    // also when this namespace ends with the test process.
    const std::string made = "truncate -s 16M '" + image.string() + "' && mkfs.ext4 -q -F '" + image.string() +
                             "' >/dev/null 2>&1 && mount -o loop,nosuid,nodev -t ext4 '" + image.string() + "' '" +
                             at.string() + "' >/dev/null 2>&1";
    if (std::system(made.c_str()) != 0) {
        return false;
    }
    mounted_.push_back(at);
    return true;
}

bool PrivateMounts::Tmpfs(const std::filesystem::path& at) {
    if (::mount("gloamvale-test", at.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        ADD_FAILURE() << Failure("mounting a tmpfs") << " at " << at;
        return false;
    }
    mounted_.push_back(at);
    return true;
}

}  // namespace Gloamvale::Testing
