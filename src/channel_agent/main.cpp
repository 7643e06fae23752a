// kestrix: the channel agent of this user's desktop session (see agent_startup.h).
#include "channel_agent/agent_startup.h"
#include "recognition/ocr_engine.h"

int main(int argc, char** argv) {
  KeepOcrBuffersInHeap();
  return RunKestrixAgent(argc, argv);
}
