#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Gloamvale::Update {

// Fixed descriptor of the launcher manifest format. Its file name is not the
// name under which the manifest is fetched or stored.
struct ManifestFormatInfo {
    std::int32_t version = 1;
    std::string_view fileName = "gloamvale_launcher_manifest.v1.json";
    std::string_view channel = "dev";
    bool schemaDefined = true;
    bool strictParsing = true;
    bool issueCodes = true;
    bool runtimeFetch = true;
    bool channelPinned = true;
    bool packageDownload = false;
    bool packageInstall = false;
};

ManifestFormatInfo GetManifestFormatInfo();

// "Launcher manifest format v1 defined for dev; fetch + strict parsing
// implemented; package download/install remain deferred."
std::string DescribeManifestFormat();

}  // namespace Gloamvale::Update
