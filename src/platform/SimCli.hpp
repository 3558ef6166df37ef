#pragma once
// `vesk-sim`: drives the simulated machine from outside, for people and end-to-end tests.
//
// Exit status: 0 on success; 1 when a socket command finds no process listening (or one that
// does not take the command); 2 on bad input (unknown command, bad value, unwritable
// directory), with one line on standard error.
namespace vesk::platform {

int runSimCli(int argc, char** argv);

}  // namespace vesk::platform
