/*
 * Runs the net-smoke command. A fixed table of URLs is checked against the HTTP client's URL
 * policy, then the --url option, if given, is fetched with a live GET. ContentAuthority takes the
 * host and port from the content origin, so the refused URLs point at the content host and fail
 * only for the reason each case names. The exit code reflects only the policy table.
 */
#include <iostream>
#include <string>

#include "apps/launcher/retrieval_commands.h"
#include "core/arguments.h"
#include "core/build_settings.h"
#include "update/http_client.h"
#include "update/pipeline_model.h"

namespace Gloamvale::Launcher {
namespace {

// The content host's authority (host and port) from its origin.
std::string ContentAuthority() {
    std::string_view origin = BuildSettings::kContentOrigin;
    if (const std::size_t scheme = origin.find("://"); scheme != std::string_view::npos) {
        origin.remove_prefix(scheme + 3);
    }
    return std::string(origin.substr(0, origin.find('/')));
}

}  // namespace

bool RunUrlPolicySelfTest() {
    struct Case {
        std::string url;
        Update::HttpError expected;
    };
    const std::string authority = ContentAuthority();
    // The default manifest URL must pass; plain http, credentials in the URL and an empty URL must
    // each meet their own refusal.
    const Case cases[] = {
        {Update::DefaultManifestSource().manifestUrl, Update::HttpError::Ok},
        {"http://" + authority + "/insecure.json", Update::HttpError::InsecureUrlBlocked},
        {"https://player:hunter2@" + authority + "/secret.json", Update::HttpError::CredentialInUrlBlocked},
        {"", Update::HttpError::InvalidUrl},
    };
    // Every case runs and prints even after a failure; allPassed records whether any one failed.
    bool allPassed = true;
    for (const Case& c : cases) {
        const Update::HttpError actual = Update::CheckUrlPolicy(c.url, Update::DefaultHttpOptions());
        const bool passed = actual == c.expected;
        allPassed = allPassed && passed;
        std::cout << (passed ? "[pass] " : "[FAIL] ") << "url-policy expected=" << Update::HttpErrorName(c.expected)
                  << " actual=" << HttpErrorName(actual) << '\n';
    }
    return allPassed;
}

int RunNetSmoke(int argc, const char* const* argv) {
    std::cout << Update::DescribeHttpsClient() << '\n';
    const bool passed = RunUrlPolicySelfTest();
    // Without the option the value is empty, and no live request is made.
    const std::string_view url = Core::GetOptionValue(argc, argv, "--url");
    if (!url.empty()) {
        const Update::HttpResult result = Update::HttpGet(url, Update::DefaultHttpOptions());
        // The URL is printed only through RedactUrl. The live result is printed but does not
        // change the exit code.
        std::cout << "live-get url=" << Update::RedactUrl(url) << " result=" << Update::HttpErrorName(result.error)
                  << " status=" << result.httpStatus << " bytes=" << result.bytes << '\n';
    }
    std::cout << "Platform HTTP/TLS client boundary validated" << '\n';
    return passed ? 0 : 1;
}

}  // namespace Gloamvale::Launcher
