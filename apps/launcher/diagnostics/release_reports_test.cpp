// The four release-evidence reports: their records, exact JSON texts and
// summary lines, and their commands run as the launcher program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apps/launcher/diagnostics/beta_rehearsal_report.h"
#include "apps/launcher/diagnostics/beta_review_gate.h"
#include "apps/launcher/diagnostics/debug_beta_report.h"
#include "apps/launcher/diagnostics/security_review.h"
#include "core/os/closed_to_others.h"
#include "tests/support/planted.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;

// The summary is the title, then the pieces, then a blank and the token; the token appears only
// because this record succeeds.
const std::string kRehearsalSummary =
    "Beta rehearsal: success=yes, local-clean-equivalent=recorded, external-vm=operator-run, diagnostics=covered, "
    "failure-paths=covered Beta rehearsal validated";
const std::string kRehearsalMessage =
    "Beta rehearsal evidence checklist is validated; external fresh VM run remains an operator evidence step.";
// The members come out in byte order of their keys, not in the order they were added, so "message"
// falls between "manifestCheckCovered" and "registerVerifyLoginCovered"; the text has no line end
// after the closing brace.
const std::string kRehearsalJson = R"({
    "clientLaunchHandoffCovered": true,
    "diagnosticsBundleCovered": true,
    "expiredSessionCovered": true,
    "externalFreshVmExecuted": false,
    "externalFreshVmStillOperatorRun": true,
    "finalReviewGateDeferred": true,
    "gameDownloadVerifyInstallCovered": true,
    "localCleanMachineEquivalentRecorded": true,
    "lockedAccountCovered": true,
    "manifestCheckCovered": true,
    "message": "Beta rehearsal evidence checklist is validated; external fresh VM run remains an operator evidence step.",
    "registerVerifyLoginCovered": true,
    "rollbackCovered": true,
    "screenshotsOrLogsExpected": true,
    "selfUpdateCovered": true,
    "serverAdmissionCovered": true,
    "setupInstallAutoLaunchCovered": true,
    "success": true,
    "tamperedPackageRejectedCovered": true,
    "validationToken": "Beta rehearsal validated"
})";

const std::string kGateSummary =
    "Launcher beta review gate: success=yes, setup=covered, update=covered, auth-handoff-server=covered, "
    "release-approval=operator-required Launcher v1.0 beta review gate validated";
// Besides the booleans, the gate holds a "decision" string, which the command also prints as its
// own line after the summary.
const std::string kGateJson = R"({
    "accountAuthRecoveryCovered": true,
    "betaRehearsalRecorded": true,
    "debugBetaDistributionCovered": true,
    "decision": "Local launcher beta gate passed; operator release approval required.",
    "diagnosticsCrashBundleCovered": true,
    "externalFreshVmEvidenceStillOperatorRun": true,
    "gameGameplayResumeRecommended": true,
    "gamePackageVerifiedInstalledCovered": true,
    "launcherBlockClosedForLocalDevelopment": true,
    "launcherSelfUpdateCovered": true,
    "message": "Launcher v1.0 beta review gate is validated for local development closeout; game/gameplay work can resume next.",
    "noSecretsAndTamperRejectionCovered": true,
    "publicBetaReleaseRequiresOperatorApproval": true,
    "rollbackCovered": true,
    "serverBackendAdmissionCovered": true,
    "sessionHandoffClientLaunchCovered": true,
    "setupInstallAutoLaunchCovered": true,
    "signedManifestTlsCovered": true,
    "success": true,
    "validationToken": "Launcher v1.0 beta review gate validated"
})";

const std::string kReviewSummary =
    "Launcher security hardening review: success=yes, install-trust=fail-closed, self-update-trust=fail-closed, "
    "tls=required, no-secrets-scan=required Security hardening review validated";
// Success stands beside two false members, so for "privateKeysAllowedInRepo" and
// "tokenPersistenceAllowedInLauncher" false is the value a passing review holds.
const std::string kReviewJson = R"({
    "betaDistributionDeferred": true,
    "buildArtifactSecretScanRequired": true,
    "credentialUrlRejected": true,
    "diagnosticsBundlesRedacted": true,
    "installRequiresHashVerification": true,
    "installRequiresManifestSignature": true,
    "installRequiresPackageSignature": true,
    "message": "Launcher security hardening review passed; beta packaging remains deferred.",
    "plaintextUrlRejected": true,
    "privateKeysAllowedInRepo": false,
    "repoSecretScanRequired": true,
    "safeUrlLoggingConfirmed": true,
    "selfUpdateRequiresLauncherHash": true,
    "selfUpdateRequiresLauncherSignature": true,
    "selfUpdateRequiresManifestSignature": true,
    "selfUpdateRequiresUpdaterSignature": true,
    "success": true,
    "threatModelReviewRecorded": true,
    "tlsVerificationRequired": true,
    "tokenPersistenceAllowedInLauncher": false,
    "validationToken": "Security hardening review validated"
})";

// The whole texts are compared, so renaming, reordering or reformatting any member or piece breaks
// this check.
TEST(ReleaseReportTest, FixedRecordsHaveTheirExactTexts) {
    const BetaRehearsalEvidence rehearsal = MakeBetaRehearsalEvidence();
    EXPECT_EQ(FormatBetaRehearsalReportJson(rehearsal), kRehearsalJson);
    EXPECT_EQ(FormatBetaRehearsalSummary(rehearsal), kRehearsalSummary);
    const LauncherBetaReviewGate gate = MakeLauncherBetaReviewGate();
    EXPECT_EQ(FormatLauncherBetaReviewGateJson(gate), kGateJson);
    EXPECT_EQ(FormatLauncherBetaReviewGateSummary(gate), kGateSummary);
}

// Each changed field moves one summary word: an unrecorded clean-machine equivalent gives
// "missing", an executed external VM gives "executed", and one cleared failure-path field is
// enough for "failure-paths=missing"; success=no drops the token.
TEST(ReleaseReportTest, SummaryWordsFollowTheRecord) {
    BetaRehearsalEvidence rehearsal;
    rehearsal.success = false;
    rehearsal.localCleanMachineEquivalentRecorded = false;
    rehearsal.externalFreshVmExecuted = true;
    rehearsal.diagnosticsBundleCovered = false;
    rehearsal.expiredSessionCovered = false;
    EXPECT_EQ(FormatBetaRehearsalSummary(rehearsal),
              "Beta rehearsal: success=no, local-clean-equivalent=missing, external-vm=executed, diagnostics=missing, "
              "failure-paths=missing");
    // Setup stays "covered" because its fields keep the type's defaults; clearing rollback gives
    // update=missing and clearing server admission gives auth-handoff-server=missing.
    LauncherBetaReviewGate gate;
    gate.success = false;
    gate.rollbackCovered = false;
    gate.serverBackendAdmissionCovered = false;
    gate.publicBetaReleaseRequiresOperatorApproval = false;
    EXPECT_EQ(FormatLauncherBetaReviewGateSummary(gate),
              "Launcher beta review gate: success=no, setup=covered, update=missing, auth-handoff-server=missing, "
              "release-approval=missing");
}

// The review runs its probes live, so these texts hold only while every probe passes on the build
// under test.
TEST(SecurityReviewTest, LiveProbesPassOnThisBuild) {
    const SecurityHardeningReview review = EvaluateSecurityHardeningReview();
    EXPECT_EQ(FormatSecurityHardeningReviewJson(review), kReviewJson);
    EXPECT_EQ(FormatSecurityHardeningReviewSummary(review), kReviewSummary);
}

// Each case fails one probe: the token becomes empty, the message becomes the unmet-gate text, and
// the field that probe sets mirrors its input.
TEST(SecurityReviewTest, AFailedProbeClearsItsFieldsAndTheToken) {
    struct Case {
        bool install, url, redacted;
        const char* summary;
    };
    // A failed install probe shows as install-trust=incomplete and a failed URL probe as
    // tls=optional; the failed redaction probe changes no piece, so its summary differs from the
    // passing one only in success=no and the missing token.
    const Case cases[] = {
        {false, true, true,
         "Launcher security hardening review: success=no, install-trust=incomplete, self-update-trust=fail-closed, "
         "tls=required, no-secrets-scan=required"},
        {true, false, true,
         "Launcher security hardening review: success=no, install-trust=fail-closed, self-update-trust=fail-closed, "
         "tls=optional, no-secrets-scan=required"},
        {true, true, false,
         "Launcher security hardening review: success=no, install-trust=fail-closed, self-update-trust=fail-closed, "
         "tls=required, no-secrets-scan=required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        const SecurityHardeningReview review = BuildSecurityHardeningReview(c.install, c.url, c.redacted);
        EXPECT_FALSE(review.success);
        EXPECT_EQ(review.validationToken, "");
        EXPECT_EQ(review.message, "Launcher security hardening review found an unmet gate.");
        EXPECT_EQ(review.installRequiresManifestSignature, c.install);
        EXPECT_EQ(review.safeUrlLoggingConfirmed, c.url);
        EXPECT_EQ(review.diagnosticsBundlesRedacted, c.redacted);
        EXPECT_EQ(FormatSecurityHardeningReviewSummary(review), c.summary);
    }
}

// Starting from a plain refusal, each variant changes one thing: another status, gates passed, the
// active package moved aside, or an activation.
TEST(SecurityReviewTest, OnlyARefusalAtTheGatesCountsAsFailClosed) {
    Trust::PackageActivationResult refused;
    refused.status = Trust::PackageActivationStatus::VerificationGateRejected;
    EXPECT_TRUE(IsFailClosedGateRefusal(refused));

    Trust::PackageActivationResult otherStatus = refused;
    otherStatus.status = Trust::PackageActivationStatus::InvalidRequest;
    Trust::PackageActivationResult gatesPassed = refused;
    gatesPassed.gatesPassed = true;
    Trust::PackageActivationResult swapped = refused;
    swapped.activeMovedToPrevious = true;
    Trust::PackageActivationResult activated = refused;
    activated.activated = true;
    // Each of the four variants alone is enough to stop counting as a refusal that failed closed.
    for (const Trust::PackageActivationResult& result : {otherStatus, gatesPassed, swapped, activated}) {
        EXPECT_FALSE(IsFailClosedGateRefusal(result));
    }
}

// With the default HTTP options the probe passes; turning off requireHttps by itself makes it
// fail.
TEST(SecurityReviewTest, UrlProbeNeedsHttpsRequired) {
    EXPECT_TRUE(ProbeUrlPolicy());
    Update::HttpOptions relaxed = Update::DefaultHttpOptions();
    relaxed.requireHttps = false;
    EXPECT_FALSE(ProbeUrlPolicy(relaxed));
}

// A missing program clears both executables and checksums, while the authenticode and
// public-upload words still follow the declarations.
const std::string kDebugBetaPassSummary =
    "Debug beta distribution: success=yes, channel=debug-beta, executables=present, checksums=generated, "
    "authenticode=documented-warning, public-upload=no Debug beta build validated";
const std::string kDebugBetaMissingSummary =
    "Debug beta distribution: success=no, channel=debug-beta, executables=missing, checksums=missing, "
    "authenticode=documented-warning, public-upload=no";
const std::string kDebugBetaReady = "Debug beta channel/distribution evidence is ready for clean-machine rehearsal.";
const std::string kDebugBetaIncomplete = "Debug beta channel/distribution evidence is incomplete.";

// Each program file gets its own bytes; the client's is empty, which still
// counts as present.
std::string ProgramBytes(const std::string& name) {
    // An empty client file is still present, with size 0 and the SHA-256 of no bytes.
    return name == "GloamvaleClient.exe" ? "" : "binary of " + name;
}

// The five program files in `dir`, `skip` left out.
void WriteProgramFiles(const fs::path& dir, const std::string& skip = "") {
    // Writing again over existing files only replaces their bytes, which is how the second half of
    // ArtifactsAndGates restores the missing client.
    for (const std::string& name : RequiredBetaExecutableNames()) {
        if (name != skip) {
            Testing::WriteFile(dir / name, ProgramBytes(name));
        }
    }
}

// The exact report text for the default declarations and `dir` holding the
// program files written above, `skip` missing (none: the report passes).
std::string ExpectedDebugBetaJson(const fs::path& dir, const std::string& skip = "") {
    // Only a run with no program skipped passes; the three presence-driven members then share the
    // one value `found`.
    const bool pass = skip.empty();
    // generic_string gives forward slashes, matching the report's "path" of binDirectory + "/" +
    // name.
    const std::string bin = dir.generic_string();
    std::string artifacts;
    for (const std::string& name : RequiredBetaExecutableNames()) {
        const bool present = name != skip;
        const std::string bytes = ProgramBytes(name);
        // Each artifact object sits at indent 8 with its members at 12, keys in byte order; a
        // missing file gets an empty sha256 and sizeBytes 0 but still appears.
        artifacts += std::string(artifacts.empty() ? "" : ",\n") + "        {\n            \"name\": \"" + name +
                     "\",\n            \"path\": \"" + bin + "/" + name + "\",\n            \"present\": " +
                     (present ? "true" : "false") + ",\n            \"sha256\": \"" +
                     (present ? Testing::Sha256Hex(bytes) : "") + "\",\n            \"sizeBytes\": " +
                     std::to_string(present ? bytes.size() : 0) + "\n        }";
    }
    const std::string found = pass ? "true" : "false";
    // Built by hand in the same key order and indent as the JSON writer, with no line end after
    // the closing brace, so a mismatch shows up as a text difference.
    return "{\n    \"artifacts\": [\n" + artifacts +
           "\n    ],\n"
           "    \"authenticodeSigned\": false,\n"
           "    \"betaPrivacyNoteDocumented\": true,\n"
           "    \"binaryDirectory\": \"" +
           bin +
           "\",\n"
           "    \"channelIsolatedFromProduction\": true,\n"
           "    \"checksumsGenerated\": " +
           found +
           ",\n"
           "    \"cleanMachineRehearsalDeferred\": true,\n"
           "    \"debugBetaChannelDefined\": true,\n"
           "    \"diagnosticsFeedbackDocumented\": true,\n"
           "    \"message\": \"" +
           (pass ? kDebugBetaReady : kDebugBetaIncomplete) +
           "\",\n"
           "    \"publicUploadPerformed\": false,\n"
           "    \"requiredExecutablesPresent\": " +
           found +
           ",\n"
           "    \"signedPipelineContractReferenced\": true,\n"
           "    \"smartScreenWorkaroundDocumented\": true,\n"
           "    \"success\": " +
           found +
           ",\n"
           "    \"testerOnboardingDocumented\": true,\n"
           "    \"validationToken\": \"" +
           (pass ? "Debug beta build validated" : "") +
           "\"\n"
           "}";
}

class DebugBetaReportTest : public ::testing::Test {
protected:
    // The default declarations, with the folder pointed into this run's temporary folder so that
    // nothing outside it is examined.
    DebugBetaDistributionRequest Request() const {
        DebugBetaDistributionRequest request = MakeDefaultDebugBetaDistributionRequest();
        request.binaryDirectory = dir_ / "bin";
        return request;
    }

    Testing::TempDir dir_;
};

TEST_F(DebugBetaReportTest, ArtifactsAndGates) {
    // The client, which is the fifth artifact, is left out, and a folder takes its name, so its
    // artifact must still count as absent.
    WriteProgramFiles(dir_ / "bin", "GloamvaleClient.exe");
    fs::create_directory(dir_ / "bin" / "GloamvaleClient.exe");  // a folder of that name is not the program
    DebugBetaDistributionResult result = EvaluateDebugBetaDistribution(Request());
    ASSERT_EQ(result.artifacts.size(), 5u);
    EXPECT_TRUE(result.artifacts[0].present);
    EXPECT_EQ(result.artifacts[0].sha256, Testing::Sha256Hex("binary of GloamvaleSetup.exe"));
    EXPECT_FALSE(result.artifacts[4].present);
    EXPECT_EQ(result.artifacts[4].sizeBytes, 0u);
    EXPECT_EQ(result.artifacts[4].sha256, "");
    // One absent program clears presence, checksums and success together, and with success gone
    // the token is empty.
    EXPECT_FALSE(result.requiredExecutablesPresent || result.checksumsGenerated || result.success);
    EXPECT_EQ(FormatDebugBetaDistributionSummary(result), kDebugBetaMissingSummary);
    EXPECT_EQ(result.message, kDebugBetaIncomplete);
    EXPECT_EQ(result.validationToken, "");

    // With all five files the default declarations make the report pass.
    fs::remove(dir_ / "bin" / "GloamvaleClient.exe");
    WriteProgramFiles(dir_ / "bin");
    result = EvaluateDebugBetaDistribution(Request());
    EXPECT_TRUE(result.requiredExecutablesPresent && result.checksumsGenerated && result.success);
    // The client was written with no bytes, yet it counts as present, with the hash of empty
    // input.
    EXPECT_EQ(result.artifacts[4].sha256, Testing::Sha256Hex(""));  // an empty file is present
    EXPECT_EQ(FormatDebugBetaDistributionSummary(result), kDebugBetaPassSummary);
    EXPECT_EQ(result.validationToken, "Debug beta build validated");
    EXPECT_EQ(result.message, kDebugBetaReady);

    // Each declaration is copied as it stands and takes its part in the outcome.
    struct Declaration {
        const char* name;
        void (*change)(DebugBetaDistributionRequest&);
        bool (*copied)(const DebugBetaDistributionResult&);
        bool success;
    };
    // Each row changes one declaration from the passing default, checks that the result copies it,
    // and gives the expected outcome; a missing SmartScreen note fails an unsigned build but not a
    // signed one.
    const Declaration declarations[] = {
        {"pipeline contract not referenced", [](auto& q) { q.signedPipelineContractReferenced = false; },
         [](const auto& r) { return !r.signedPipelineContractReferenced; }, false},
        {"no SmartScreen note, unsigned", [](auto& q) { q.smartScreenWorkaroundDocumented = false; },
         [](const auto& r) { return !r.smartScreenWorkaroundDocumented; }, false},
        {"no SmartScreen note, signed",
         [](auto& q) {
             q.smartScreenWorkaroundDocumented = false;
             q.authenticodeSigned = true;
         },
         [](const auto& r) { return r.authenticodeSigned && !r.smartScreenWorkaroundDocumented; }, true},
        {"no tester onboarding", [](auto& q) { q.testerOnboardingDocumented = false; },
         [](const auto& r) { return !r.testerOnboardingDocumented; }, false},
        {"no feedback path", [](auto& q) { q.diagnosticsFeedbackDocumented = false; },
         [](const auto& r) { return !r.diagnosticsFeedbackDocumented; }, false},
        {"no privacy note", [](auto& q) { q.betaPrivacyNoteDocumented = false; },
         [](const auto& r) { return !r.betaPrivacyNoteDocumented; }, false},
        {"uploaded publicly", [](auto& q) { q.publicUploadPerformed = true; },
         [](const auto& r) { return r.publicUploadPerformed; }, false},
        {"rehearsal not deferred", [](auto& q) { q.cleanMachineRehearsalDeferred = false; },
         [](const auto& r) { return !r.cleanMachineRehearsalDeferred; }, false},
    };
    for (const Declaration& d : declarations) {
        SCOPED_TRACE(d.name);
        DebugBetaDistributionRequest request = Request();
        d.change(request);
        result = EvaluateDebugBetaDistribution(request);
        EXPECT_TRUE(d.copied(result));
        EXPECT_EQ(result.success, d.success);
        // The token follows success: it is set only where the row expects the report to pass.
        EXPECT_EQ(result.validationToken, d.success ? "Debug beta build validated" : "");
    }

    struct Channel {
        const char* channel;
        bool defined, isolated;
    };
    // A channel name that differs only in letter case is not the debug beta channel, yet it counts
    // as isolated; "production" and "release" are neither, and every one of these fails the
    // report.
    for (const Channel& c : {Channel{"production", false, false}, Channel{"Debug-Beta", false, true},
                             Channel{"release", false, false}}) {
        SCOPED_TRACE(c.channel);
        DebugBetaDistributionRequest request = Request();
        request.channel = c.channel;
        result = EvaluateDebugBetaDistribution(request);
        EXPECT_EQ(result.debugBetaChannelDefined, c.defined);
        EXPECT_EQ(result.channelIsolatedFromProduction, c.isolated);
        EXPECT_FALSE(result.success);
    }
}

// Every required program appears in the JSON, present or not; the updater is missing in the first
// run and written in the second.
TEST_F(DebugBetaReportTest, JsonListsEveryArtifact) {
    WriteProgramFiles(dir_ / "bin", "GloamvaleUpdater.exe");
    EXPECT_EQ(FormatDebugBetaDistributionReportJson(EvaluateDebugBetaDistribution(Request())),
              ExpectedDebugBetaJson(dir_ / "bin", "GloamvaleUpdater.exe"));
    WriteProgramFiles(dir_ / "bin");
    EXPECT_EQ(FormatDebugBetaDistributionReportJson(EvaluateDebugBetaDistribution(Request())),
              ExpectedDebugBetaJson(dir_ / "bin"));
}

// A default request with only its folder set: the byte 0xFF in the path comes out as the three
// bytes of U+FFFD, so the text is still valid JSON.
TEST_F(DebugBetaReportTest, PathBytesThatAreNotUtf8StillGiveValidJson) {
    DebugBetaDistributionRequest request;
    request.binaryDirectory = dir_ / "bin\xff";
    const std::string json = FormatDebugBetaDistributionReportJson(EvaluateDebugBetaDistribution(request));
    EXPECT_NE(json.find("bin\xEF\xBF\xBD"), std::string::npos);  // U+FFFD in place of the byte
}

// The report commands as the launcher runs them, in a temporary folder.
class ReportCommandTest : public ::testing::Test {
protected:
    // Runs the built launcher with the temporary folder as its working folder, so relative output
    // paths land there.
    Testing::ProgramRun Launcher(const std::vector<std::string>& args) const {
        Testing::ProgramOptions options;
        options.workingDirectory = dir_.path();
        return Testing::RunProgram(Testing::BuiltProgram("GloamvaleLauncher.exe"), args, options);
    }

    // Every entry below the folder, as sorted relative names with forward slashes, so a stray
    // temporary or extra file shows up in the comparison.
    std::vector<std::string> FolderContents() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
            names.push_back(fs::relative(entry.path(), dir_.path()).generic_string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    Testing::TempDir dir_;
};

TEST_F(ReportCommandTest, FixedReportsPrintAndWrite) {
    struct Case {
        const char* command;
        const char* option;
        std::string out;
        const std::string& json;
    };
    // The security review names its file with --report, while the other two use --out; the
    // expected output is the summary and then the report's text lines.
    const std::vector<Case> cases = {
        {"--beta-rehearsal-report", "--out", kRehearsalSummary + "\n" + kRehearsalMessage + "\n", kRehearsalJson},
        {"--launcher-beta-review-gate", "--out",
         kGateSummary +
             "\nLocal launcher beta gate passed; operator release approval required.\n"
             "Launcher v1.0 beta review gate is validated for local development closeout; game/gameplay work can "
             "resume next.\n",
         kGateJson},
        {"--security-hardening-review", "--report",
         kReviewSummary + "\nLauncher security hardening review passed; beta packaging remains deferred.\n",
         kReviewJson},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Each command starts with no reports folder, so creating the missing folders is exercised
        // every time.
        fs::remove_all(dir_ / "reports");
        Testing::ProgramRun run = Launcher({c.command});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_TRUE(FolderContents().empty()) << "nothing is written without an output option";

        // A relative path, in folders that do not exist yet; a second run replaces the file.
        Testing::WriteFile(dir_ / "reports" / "deep" / "report.json", std::string(5000, 'x'));
        for (int i = 0; i < 2; ++i) {
            run = Launcher({c.command, c.option, "reports/deep/report.json"});
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_EQ(run.out, c.out);
            EXPECT_EQ(ReadFile(dir_ / "reports" / "deep" / "report.json"), c.json + "\n");
        }
        // The security review reads only its own option, and its probes
        // leave nothing behind: the report is the only file in the folder.
        EXPECT_EQ(FolderContents(), (std::vector<std::string>{"reports", "reports/deep", "reports/deep/report.json"}));
    }
    // The security review reads only --report, so --out is ignored: the command still succeeds and
    // writes nothing.
    const Testing::ProgramRun run = Launcher({"--security-hardening-review", "--out", "ignored.json"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(fs::exists(dir_ / "ignored.json"));
}

TEST_F(ReportCommandTest, AReportThatCannotBeWrittenFailsTheCommand) {
    // Because "blocker" is a file, no folder can be made beneath it, which gives the general
    // message with the absolute path; "folder.json" being a folder gives the rule's refusal naming
    // --out.
    Testing::WriteFile(dir_ / "blocker", "x");
    fs::create_directory(dir_ / "folder.json");
    struct Case {
        const char* target;
        std::string err;
    } cases[] = {
        {"blocker/report.json",
         "Report file could not be written: \"" + (dir_ / "blocker/report.json").string() + "\"."},
        {"folder.json", "Report file \"" + (dir_ / "folder.json").string() +
                            "\" is not a regular file; choose another file with --out."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Testing::ProgramRun run = Launcher({"--beta-rehearsal-report", "--out", c.target});
        EXPECT_EQ(run.exitCode, 1);
        // The summary and message are still printed on standard output; the failure to write goes
        // to standard error as one line and turns exit 0 into 1.
        EXPECT_EQ(run.out, kRehearsalSummary + "\n" + kRehearsalMessage + "\n");
        EXPECT_EQ(run.err, c.err + "\n");
    }
}

// Every command that writes a file where its command line says follows the
// owner rule of the folders a program writes for its caller: another
// account's open folder, and a link, a FIFO or another account's file at the
// name, are refused in one line that names them and says why, and nothing is
// written there or through them.
TEST_F(ReportCommandTest, EveryOutputACommandNamesFollowsTheOwnerRule) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another account needs root";
    }
    const fs::path friends = dir_ / "friends";
    fs::create_directory(friends);
    ASSERT_TRUE(Testing::GiveToOtherUser(friends));
    // The folder belongs to another account and is open to all, which the owner rule refuses as a
    // place to write.
    fs::permissions(friends, fs::perms::all);
    Testing::WriteFile(dir_ / "precious", "kept");
    // A link to "precious", whose content must stay "kept" and which must itself remain a link
    // after every command.
    fs::create_symlink(dir_ / "precious", dir_ / "link.json");
    // Nothing may be written into the FIFO; Drain() returns what reached it, which must be
    // nothing.
    Testing::PlantedFifo fifo(dir_ / "fifo.json");
    ASSERT_TRUE(fifo.ok());
    Testing::WriteFile(dir_ / "theirs.json", "their bytes");
    ASSERT_TRUE(Testing::GiveToOtherUser(dir_ / "theirs.json"));
    // The refusal clause names the other account by name, or by id when it has no name.
    const std::string owner = Core::Os::AccountNameOrId(Testing::kOtherUid);

    struct Command {
        std::vector<std::string> args;
        const char* what;
        const char* option;  // names the file; the download's folder is its staging root
    };
    // The six commands that write a file their command line names; "what" is the first word of
    // each refusal line.
    const std::vector<Command> commands = {
        {{"--beta-rehearsal-report"}, "Report", "--out"},
        {{"--launcher-beta-review-gate"}, "Report", "--out"},
        {{"--security-hardening-review"}, "Report", "--report"},
        {{"--debug-beta-build-report"}, "Report", "--out"},
        {{"--self-update-restarted", "--expected-launcher-build", "172"}, "Restart proof", "--restart-proof"},
        {{"--download-smoke", "--url", "https://127.0.0.1:9/none.bin"}, "Download", "--out"},
    };
    struct Target {
        fs::path file;
        // When the folder is refused, the line names the folder rather than the file and says
        // "folder"; for the download it names --staging-root instead of --out.
        bool folder;  // the folder is refused, not the file
        std::string clause;
    };
    const std::vector<Target> targets = {
        {friends / "report.json", true, "belongs to another account (" + owner + ")"},
        {dir_ / "link.json", false, "is a link"},
        {dir_ / "fifo.json", false, "is not a regular file"},
        {dir_ / "theirs.json", false, "belongs to another account (" + owner + ")"},
    };
    for (const Command& command : commands) {
        for (const Target& target : targets) {
            SCOPED_TRACE(command.args.front() + " into " + target.file.string());
            std::vector<std::string> args = command.args;
            const bool download = command.args.front() == "--download-smoke";
            if (download) {
                // The download takes the target's folder as its staging root and only the file
                // name as --out.
                args.insert(args.end(), {"--staging-root", target.file.parent_path().string(), "--out",
                                         target.file.filename().string()});
            } else {
                args.insert(args.end(), {command.option, target.file.string()});
            }
            const Testing::ProgramRun run = Launcher(args);
            EXPECT_EQ(run.exitCode, 1);
            const std::string kind = target.folder ? "folder" : "file";
            const fs::path named = target.folder ? friends : target.file;
            // The expected line: what, kind, the quoted path, the clause, then "; choose another
            // <kind> with <option>." and a line end.
            const std::string line = std::string(command.what) + " " + kind + " \"" + named.string() + "\" " +
                                     target.clause + "; choose another " + kind + " with " +
                                     (download && target.folder ? "--staging-root" : command.option) + ".\n";
            // Standard output and standard error are searched together, and the line must appear
            // exactly once: the first and the last match coincide.
            const std::string said = run.out + run.err;
            EXPECT_NE(said.find(line), std::string::npos) << said;
            EXPECT_EQ(said.find(line), said.rfind(line)) << said;
            // After each refusal, every planted target is checked again, so one command that wrote
            // through any of them fails at that run.
            EXPECT_TRUE(fs::is_empty(friends));
            EXPECT_EQ(ReadFile(dir_ / "precious"), "kept");
            EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
            EXPECT_EQ(fifo.Drain(), "");
            EXPECT_EQ(ReadFile(dir_ / "theirs.json"), "their bytes");
        }
    }
    // At the end the folder holds only what was planted, so no command left a new file or a
    // temporary file beside a target.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fifo.json", "friends", "link.json", "precious", "theirs.json"}));
}

TEST_F(ReportCommandTest, DebugBetaReportExaminesTheNamedFolder) {
    const std::string pass = kDebugBetaPassSummary + "\n" + kDebugBetaReady + "\n";
    const std::string missing = kDebugBetaMissingSummary + "\n" + kDebugBetaIncomplete + "\n";

    // Without "--bin-dir" the default folder below the working folder.
    const fs::path defaultDir = dir_ / "bin" / "Debug-Windows-x86_64";
    WriteProgramFiles(defaultDir);
    Testing::ProgramRun run = Launcher({"--debug-beta-build-report", "--out", "beta.json"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, pass);
    EXPECT_EQ(ReadFile(dir_ / "beta.json"), ExpectedDebugBetaJson(defaultDir) + "\n");

    // "--bin-dir" names the folder, relative to the working folder or absolute.
    const fs::path dist = dir_ / "dist";
    WriteProgramFiles(dist);
    // A relative and an absolute --bin-dir give the same JSON, whose paths are the absolute
    // folder, so the relative name is resolved against the working folder.
    for (const std::string& binDir : {std::string("dist"), dist.string()}) {
        SCOPED_TRACE(binDir);
        run = Launcher({"--debug-beta-build-report", "--bin-dir", binDir, "--out", "dist.json"});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, pass);
        EXPECT_EQ(ReadFile(dir_ / "dist.json"), ExpectedDebugBetaJson(dist) + "\n");
    }

    // One program missing fails the report; the file is still written.
    fs::remove(dist / "GloamvaleClient.exe");
    run = Launcher({"--debug-beta-build-report", "--bin-dir", "dist", "--out", "dist.json"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, missing);
    EXPECT_EQ(ReadFile(dir_ / "dist.json"), ExpectedDebugBetaJson(dist, "GloamvaleClient.exe") + "\n");

    // With a folder that does not exist, every program is missing and the command ends with 1; no
    // --out means no file is written.
    run = Launcher({"--debug-beta-build-report", "--bin-dir", "elsewhere"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, missing);
}

}  // namespace
}  // namespace Gloamvale::Launcher
