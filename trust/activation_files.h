#pragma once

#include <filesystem>
#include <string>

// Where an activation keeps its transaction files, so that the activation
// that makes them and the startup recovery that clears them name the same
// ones.
namespace Gloamvale::Trust {

// The three leftovers of an interrupted activation of the package at
// `activePath`: "<A>.previous", "<stem>.pending.vdp" beside it and
// "<state>.pre-activation". While any of them exists, activation refuses.
struct ActivationArtifacts {
    std::filesystem::path previous;
    std::filesystem::path pending;
    std::filesystem::path preActivation;
};
ActivationArtifacts ActivationArtifactsFor(const std::filesystem::path& activePath,
                                           const std::filesystem::path& installStatePath);

// The activation and the recovery handle these files only as entries of a
// folder they hold open. Removes `name` there; a failure is not reported
// (a leftover is cleared by the next run).
void RemoveActivationFileQuietly(int folderFd, const std::string& name);
// A rename within the held folder (an atomic replace of `to`), synced.
bool MoveActivationFileOver(int folderFd, const std::string& from, const std::string& to);

}  // namespace Gloamvale::Trust
