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
        HttpError expected;
    };
    const std::string authority = ContentAuthority();
    const Case cases[] = {
        {DefaultManifestSource().manifestUrl, HttpError::Ok},
        {"http://" + authority + "/insecure.json", HttpError::InsecureUrlBlocked},
        {"https://player:hunter2@" + authority + "/secret.json", HttpError::CredentialInUrlBlocked},
        {"", HttpError::InvalidUrl},
    };
    bool allPassed = true;
    for (const Case& c : cases) {
        const HttpError actual = CheckUrlPolicy(c.url, DefaultHttpOptions());
        const bool passed = actual == c.expected;
        allPassed = allPassed && passed;
        std::cout << (passed ? "[pass] " : "[FAIL] ") << "url-policy expected=" << HttpErrorName(c.expected)
                  << " actual=" << HttpErrorName(actual) << '\n';
    }
    return allPassed;
}

int RunNetSmoke(int argc, const char* const* argv) {
    std::cout << DescribeHttpsClient() << '\n';
    const bool passed = RunUrlPolicySelfTest();
    const std::string_view url = Core::GetOptionValue(argc, argv, "--url");
    if (!url.empty()) {
        const HttpResult result = HttpGet(url, DefaultHttpOptions());
        std::cout << "live-get url=" << RedactUrl(url) << " result=" << HttpErrorName(result.error)
                  << " status=" << result.httpStatus << " bytes=" << result.bytes << '\n';
    }
    std::cout << "Platform HTTP/TLS client boundary validated" << '\n';
    return passed ? 0 : 1;
}

}  // namespace Gloamvale::Launcher
