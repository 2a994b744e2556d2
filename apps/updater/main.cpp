/*
 * Entry point; passes the command line to RunUpdater and returns its result.
 */
#include "apps/updater/updater_app.h"

int main(int argc, char** argv) { return Gloamvale::Updater::RunUpdater(argc, argv); }
