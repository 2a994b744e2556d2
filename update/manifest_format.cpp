/*
 * Builds a one-line text about the launcher manifest format from a default-constructed format
 * descriptor, whose version and channel come from its member defaults.
 */
#include "update/manifest_format.h"

namespace Gloamvale::Update {

ManifestFormatInfo GetManifestFormatInfo() { return {}; }

std::string DescribeManifestFormat() {
    const ManifestFormatInfo info = GetManifestFormatInfo();
    return "Launcher manifest format v" + std::to_string(info.version) + " defined for " + std::string(info.channel) +
           "; fetch + strict parsing implemented; package download/install remain deferred.";
}

}  // namespace Gloamvale::Update
