#pragma once

// Who may act on what: the two ownership rules of the programs, side by side.
//
//   Closed to others (closed_to_others.h): a file or folder that no account
//   but the caller and root can change. Owned by the caller or root; not
//   writable by others (unless a root-owned sticky folder, as /tmp); an
//   access ACL that lets no named user but the caller and no named group
//   write; writable by its group only when that group is the caller's
//   private group. A path is closed to others when every folder from "/"
//   down to it is. Every file the programs trust (settings, states, locks,
//   logs, reports) and every folder walked to it (folder_walk.h) is judged
//   by it.
//
//   The install owner (install_owner.h): an install belongs to the account
//   that owns its folder. Setup, the launcher and the updater act only on an
//   install of the caller's own (root's included for root), reached through
//   folders that are all closed to others; a folder of root's on the way
//   belongs to no other account, but the install folder itself must be the
//   caller's. Run on another account's install they write nothing; starting
//   the installed build is not affected.
//
// The first rule says whether a thing can be trusted not to change under the
// caller; the second whether the caller may change the install at all.
#include "core/os/closed_to_others.h"
#include "core/os/install_owner.h"
