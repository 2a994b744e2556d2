/*
 * Builds the folder a setup test starts from and checks desktop entries. WriteSetupPayload copies
 * built programs into it and signs three of them with the test key. DesktopEntryComplaints runs
 * the system's desktop-file-validate on one file.
 */
#include "tests/support/setup_payload.h"

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/signing.h"

namespace Gloamvale::Testing {

void WriteSetupPayload(const std::filesystem::path& folder, bool withSetup) {
    std::filesystem::create_directories(folder);
    for (const char* name : {"GloamvaleLauncher.exe", "GloamvaleBootstrapper.exe", "GloamvaleUpdater.exe"}) {
        // copy_file fails when the target already exists, so a folder can take the payload only
        // once. GloamvaleSetup.exe gets no ".sig" file.
        std::filesystem::copy_file(BuiltProgram(name), folder / name);
        WriteSignatureFile(TestSigningKey(), folder / name);
    }
    if (withSetup) {
        std::filesystem::copy_file(BuiltProgram("GloamvaleSetup.exe"), folder / "GloamvaleSetup.exe");
    }
}

SetupSandbox::SetupSandbox(bool withSetup) { WriteSetupPayload(payload, withSetup); }

std::string DesktopEntryComplaints(const std::filesystem::path& file) {
    const ProgramRun run = RunProgram("/usr/bin/desktop-file-validate", {file.string()});
    std::string complaints = run.out + run.err;
    // A validator that fails but prints nothing still yields text, so an empty result means both a
    // zero exit and no output.
    if (run.exitCode != 0 && complaints.empty()) {
        complaints = "desktop-file-validate exited with " + std::to_string(run.exitCode);
    }
    return complaints;
}

}  // namespace Gloamvale::Testing
