/*
 * Process entry: passes the command line unchanged to the bootstrapper's entry point.
 */
#include "apps/bootstrapper/bootstrapper_app.h"

int main(int argc, char** argv) { return Gloamvale::Bootstrapper::RunBootstrapper(argc, argv); }
