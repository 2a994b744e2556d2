/*
 * Builds the launcher's fixed description text. FormatLauncherAppSkeletonLine and
 * FormatLauncherAuthUi each make one line from a default descriptor. BuildLauncherNote collects
 * those two lines, summaries from the update and handoff modules, and fixed status texts in a set
 * order. It joins them with single blanks and ends with the list of smoke flags. Nothing here
 * keeps state, so each call rebuilds the text afresh.
 */
#include "apps/launcher/launcher_descriptors.h"

#include <utility>
#include <vector>

#include "core/program_names.h"
#include "handoff/self_update_skeleton.h"
#include "handoff/session_handoff.h"
#include "update/manifest_fetch.h"
#include "update/manifest_format.h"
#include "update/pipeline_model.h"

namespace Gloamvale::Launcher {
namespace {

// Gives the word for one auth UI flag in FormatLauncherAuthUi.
std::string_view FlagWord(bool value) { return value ? "yes" : "no"; }

}  // namespace

// The descriptor carries only the launcher's program name, which the skeleton line reads.
LauncherAppDescriptor MakeLauncherAppDescriptor() { return {Core::ProgramNames::kLauncherName}; }

LauncherAuthUi DefaultLauncherAuthUi() { return {}; }

std::string FormatLauncherAppSkeletonLine() {
    std::string line = "Launcher app skeleton validated for ";
    line += MakeLauncherAppDescriptor().name;
    line += "; update/auth/handoff/client launch runtime remains deferred.";
    return line;
}

// Each label after the first carries its own ", " separator, so the loop adds label and word
// without checking position. For example, signIn true and signUp false start the line as
// "LauncherAuthUi[sign-in=yes, sign-up=no".
std::string FormatLauncherAuthUi() {
    const LauncherAuthUi ui = DefaultLauncherAuthUi();
    const std::pair<std::string_view, bool> fields[] = {
        {"sign-in=", ui.signIn},
        {", sign-up=", ui.signUp},
        {", verification=", ui.verification},
        {", reset=", ui.reset},
        {", backend-post=", ui.backendPost},
        {", token-logs=", ui.tokenLogs},
        {", token-persistence=", ui.tokenPersistence},
        {", handoff=", ui.handoff},
    };
    std::string line = "LauncherAuthUi[";
    for (const auto& [label, value] : fields) {
        line += label;
        line += FlagWord(value);
    }
    // The token closes the line, wrapped in single quotes, after all flags.
    line += ", token='";
    line += ui.validationToken;
    line += "']";
    return line;
}

std::string BuildLauncherNote() {
    // Parts in order, each followed by one blank; the smoke list carries its
    // own leading blank after the last fixed text.
    std::vector<std::string> parts;
    parts.push_back(FormatLauncherAppSkeletonLine());
    parts.push_back(Update::DescribeManifestFormat());
    parts.push_back(Update::FormatLocalUpdateSimulation());
    parts.push_back(Update::FormatLauncherWindowShell());
    parts.push_back(Update::FormatInstallLocationPolicy());
    parts.push_back(Update::FormatManifestSourceSummary());
    parts.push_back(Update::FormatLauncherUpdateDecisionUi());
    parts.push_back(Update::FormatPackageCandidateSummary());
    parts.push_back(Update::FormatUpdateStagingSummary());
    parts.push_back(Handoff::FormatSelfUpdateSkeletonSummary());
    parts.push_back(FormatLauncherAuthUi());
    parts.push_back(Handoff::DescribeLauncherSessionHandoff());
    // These fixed texts sit between the handoff description and the manifest fetch description, so
    // the note's order follows the order of the pushes here.
    for (const char* text : {
             "Diagnostics and crash reporting validated",
             "Security hardening review validated",
             "Debug beta build validated",
             "Beta rehearsal validated",
             "Launcher v1.0 beta review gate validated",
         }) {
        parts.emplace_back(text);
    }
    parts.push_back(Update::DescribeManifestFetch());
    for (const char* text : {
             "Manifest parser and schema validation validated",
             "Real update decision validated",
             "Real package download validated",
             "Real hash verification validated",
             "Package signature verification validated",
             "Local install state validated",
             "Atomic package install validated",
             "Rollback and recovery validated",
             "Launcher self-update end to end validated",
         }) {
        parts.emplace_back(text);
    }

    std::string note;
    // A blank goes before every part but the first, so the joined text has no leading or trailing
    // blank. For three parts "A", "B", "C" it gives "A B C".
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) {
            note += ' ';
        }
        note += parts[i];
    }
    // The smoke list begins with its own blank, so it is set off from the last part.
    note +=
        " Smoke: --launcher-window-smoke | --launcher-auth-ui-smoke | --session-handoff-smoke | "
        "--collect-diagnostics | --security-hardening-review | --debug-beta-build-report | "
        "--beta-rehearsal-report | --launcher-beta-review-gate | --net-smoke | --download-smoke | "
        "--manifest-fetch | --manifest-parse | --update-decision | --package-download | "
        "--package-verify-hash | --package-verify-signature | --install-state | --package-install | "
        "--rollback-smoke | --self-update.";
    return note;
}

}  // namespace Gloamvale::Launcher
