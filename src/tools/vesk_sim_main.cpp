/*
 * Hands the command line to runSimCli and returns its status.
 */
#include "platform/SimCli.hpp"

int main(int argc, char** argv) { return vesk::platform::runSimCli(argc, argv); }
