/*
 * Entry point that passes the command line to RunSetup and returns its status.
 */
#include "apps/setup/setup_app.h"

int main(int argc, char** argv) { return Gloamvale::Setup::RunSetup(argc, argv); }
