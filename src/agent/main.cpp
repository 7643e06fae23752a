// kestrix: the channel agent of this user's desktop session (see agent_startup.h).
#include "agent/agent_startup.h"

int main(int argc, char** argv) { return RunKestrixAgent(argc, argv); }
