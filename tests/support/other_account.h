#pragma once

#include <sys/types.h>

#include <functional>

// Another account on the machine, played by a forked child of the test: it
// drops every group and takes an unused user and group id, then does what a
// test asks of it and stays alive (keeping whatever it opened or locked)
// until the object goes away.
namespace Gloamvale::Testing {

inline constexpr uid_t kUnusedUid = 54321;
inline constexpr gid_t kUnusedGid = 54321;

class OtherAccountProcess {
public:
    // Runs `action` in the child as the unused account; the constructor
    // returns once the action has finished there.
    explicit OtherAccountProcess(const std::function<bool()>& action);
    // The same as the account `uid`/`gid`: a third account beside a player
    // who has the unused ids (player_account.h).
    OtherAccountProcess(uid_t uid, gid_t gid, const std::function<bool()>& action);
    ~OtherAccountProcess();
    OtherAccountProcess(const OtherAccountProcess&) = delete;
    OtherAccountProcess& operator=(const OtherAccountProcess&) = delete;

    // The child dropped its account and the action returned true.
    bool succeeded() const { return succeeded_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool succeeded_ = false;
};

}  // namespace Gloamvale::Testing
