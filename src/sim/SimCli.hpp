#pragma once
// Simulated Mac (src/sim): the `vesk-sim` tool that drives the stand-ins from outside.
//
// `vesk-sim`: drives the simulated machine from outside, for people and end-to-end tests.
//
// Exit status: 0 on success; 1 when a socket command finds no process listening (or one that
// does not take the command); 2 on bad input (unknown command, bad value, unwritable
// directory), with one line on standard error.
#include <string>

namespace vesk::platform {

int runSimCli(int argc, char** argv);

// Sends one control command (the text of `vesk-sim tap …` after "vesk-sim") to the running
// program. False with one line of reason in `error` when it is no command or nobody listens.
bool sendSimCommand(const std::string& text, std::string* error);

}  // namespace vesk::platform
