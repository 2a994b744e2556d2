#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/os/unique_fd.h"

// Setup's payload, taken from the folder that holds setup. That folder is
// reached through the walk from "/" and every payload file is opened once and
// judged by the closed-to-others rule before anything is written: a program
// another account owns or may write would otherwise be installed, and later
// run, as the player. The bytes hashed and copied are read from the
// descriptor that was judged, never through the path again.
namespace Gloamvale::Setup {

// One payload file, held open.
struct PayloadFile {
    std::string name;        // the bare file name, as the install manifest records it
    Core::Os::UniqueFd file; // the regular file, opened without following a link
};

enum class PayloadStatus {
    Collected,
    Missing,     // a program is not there as a regular file
    Unreadable,  // the folder could not be listed, or a file not opened
    Refused,     // the folder or a file is not closed to others, or is a link
};

struct SetupPayload {
    PayloadStatus status = PayloadStatus::Unreadable;
    // In payload order: the three programs (launcher, bootstrapper, updater),
    // every regular ".dll" file in listing order, then the programs' ".sig"
    // files that exist.
    std::vector<PayloadFile> files;
    std::filesystem::path refused;  // the folder or file refused
    bool refusedFolder = false;     // `refused` is the folder (or a folder above it)
    std::string why;                // the rule's text for it
};

// Opens and judges the payload of `sourceRoot`. A file that is not a regular
// file (a folder named ".dll", a FIFO) is not payload; a link where a payload
// file belongs is refused rather than followed.
SetupPayload CollectRepairPayload(const std::filesystem::path& sourceRoot);

// "<action> refused the file "<file>": <why>." ("the folder" for a folder).
std::string PayloadRefusalMessage(std::string_view action, const SetupPayload& payload);

}  // namespace Gloamvale::Setup
