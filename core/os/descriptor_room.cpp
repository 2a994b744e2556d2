/*
 * Raises the soft RLIMIT_NOFILE toward kUsualDescriptors plus count, capped at the hard limit. The
 * destructor restores the saved limit only when a raise took place.
 */
#include "core/os/descriptor_room.h"

#include <algorithm>

namespace Gloamvale::Core::Os {

DescriptorRoom::DescriptorRoom(std::size_t count) {
    if (::getrlimit(RLIMIT_NOFILE, &before_) != 0) {
        return;
    }
    const rlim_t wanted = static_cast<rlim_t>(kUsualDescriptors + count);
    if (before_.rlim_cur == RLIM_INFINITY || wanted <= before_.rlim_cur) {
        enough_ = true;
        return;
    }
    struct rlimit raised = before_;
    raised.rlim_cur = before_.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, before_.rlim_max);
    // Only an increase that setrlimit accepted is undone later.
    raised_ = raised.rlim_cur > before_.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
    // When the cap falls below wanted, say a hard limit of 1000 against a wanted 1280, enough_
    // stays false.
    enough_ = raised_ && raised.rlim_cur == wanted;
}

DescriptorRoom::~DescriptorRoom() {
    if (raised_) {
        ::setrlimit(RLIMIT_NOFILE, &before_);
    }
}

}  // namespace Gloamvale::Core::Os
