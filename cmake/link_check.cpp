// The program of a room's link check: never run, only linked.
int main() { return 0; }
