#include <cstdio>
int main() { std::puts("vesk-sim"); return 0; }
