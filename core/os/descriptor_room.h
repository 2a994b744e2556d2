#pragma once

#include <sys/resource.h>

#include <cstddef>

// Room for a run that holds many descriptors at once (an unpacking holds
// every folder it made until it is done): the soft limit on open
// descriptors is raised, never above the hard limit, for as long as the
// value lives, and put back as it goes.
namespace Gloamvale::Core::Os {

// What a program keeps open besides such a run (logs, locks, sockets, the
// package itself...).
inline constexpr std::size_t kUsualDescriptors = 256;

class DescriptorRoom {
public:
    // Room for `count` descriptors more than kUsualDescriptors; a soft
    // limit that already allows them stays as it is.
    explicit DescriptorRoom(std::size_t count);
    ~DescriptorRoom();
    DescriptorRoom(const DescriptorRoom&) = delete;
    DescriptorRoom& operator=(const DescriptorRoom&) = delete;

    // Whether the soft limit allows the descriptors asked for.
    bool enough() const { return enough_; }

private:
    struct rlimit before_ {};
    bool raised_ = false;
    bool enough_ = false;
};

}  // namespace Gloamvale::Core::Os
