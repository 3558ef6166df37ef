/*
 * Prints one line and exits with status zero, taking no arguments.
 */
#include <cstdio>
int main() { std::puts("vesk"); return 0; }
