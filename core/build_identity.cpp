/*
 * Joins the caller's name with the compiled-in build identity's version, build, phase, config and
 * channel into one line, as the logging session's build line.
 */
#include "core/build_identity.h"

namespace Gloamvale::Core {

std::string FormatBuildIdentity(std::string_view name) {
    const BuildIdentity& id = kBuildIdentity;
    std::string line;
    // 64 spare bytes cover the separators and short texts; a longer line only makes the string
    // grow.
    line.reserve(name.size() + 64);
    line.append(name)
        .append(" | ")
        .append(id.version)
        .append(" | Build ")
        .append(id.build)
        .append(" | Phase ")
        .append(id.phase)
        .append(" | Config ")
        .append(id.config)
        .append(" | Channel ")
        .append(id.channel);
    return line;
}

}  // namespace Gloamvale::Core
