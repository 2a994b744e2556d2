#include "apps/launcher/command_table.h"
#include "core/os/dump_protection.h"

int main(int argc, char** argv) {
    // The launcher holds the player's password and tokens: no core dump of
    // it, and no other process of the user reading its memory.
    Gloamvale::Core::Os::DisableCoreDumpsAndForeignTracing();
    return Gloamvale::Launcher::RunLauncher(argc, argv);
}
