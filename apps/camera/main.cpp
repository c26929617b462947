/*
 * Starts the camera application from its launch configuration and the command line.
 */
#include "apps/camera/src/app/launch_hooks.hpp"
#include "runtime/ui/host/run.hpp"

int main(int argc, char** argv) { ui::run_or_exit(camera::launch_config(), argc, argv); }
