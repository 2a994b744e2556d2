#pragma once

#include <filesystem>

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

}  // namespace Gloamvale::Trust
