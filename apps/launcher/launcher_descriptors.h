#pragma once

#include <string>
#include <string_view>

namespace Gloamvale::Launcher {

inline constexpr std::string_view kLauncherPurpose = "Minimal Gloamvale launcher executable bootstrap shell.";

struct LauncherAppDescriptor {
    std::string_view name;
};

LauncherAppDescriptor MakeLauncherAppDescriptor();

// What the account screens offer; printed only as a line of the note.
struct LauncherAuthUi {
    bool signIn = true;
    bool signUp = true;
    bool verification = true;
    bool reset = true;
    bool backendPost = true;
    bool tokenLogs = false;
    bool tokenPersistence = false;
    bool handoff = false;
    std::string_view validationToken = "Launcher auth UI validated";
};

LauncherAuthUi DefaultLauncherAuthUi();

// "Launcher app skeleton validated for GloamvaleLauncher; update/auth/handoff/..."
std::string FormatLauncherAppSkeletonLine();
// "LauncherAuthUi[sign-in=yes, ..., token='Launcher auth UI validated']"
std::string FormatLauncherAuthUi();

// The note the shell prints after the purpose.
std::string BuildLauncherNote();

}  // namespace Gloamvale::Launcher
