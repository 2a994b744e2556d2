#include "apps/launcher/command_table.h"

int main(int argc, char** argv) { return Gloamvale::Launcher::RunLauncher(argc, argv); }
