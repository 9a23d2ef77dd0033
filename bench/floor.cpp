// Does nothing, linked with the shared libraries the posix agent loads: the
// start-up cost every run of the agent pays before its first instruction.
int main() { return 0; }
