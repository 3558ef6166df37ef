// `vesk-sim`: the simulated Mac's own command line (see SimCli.hpp).
#include "sim/SimCli.hpp"

int main(int argc, char** argv) { return vesk::platform::runSimCli(argc, argv); }
