// The carrier line's back-link and the copy of a network line's upper hooks.
#include "Logics/Blocks/Communication/CommunicationBlocks.h"

int LogicsCarrierLine_Attach(LogicsCarrierLine* line, void* user, void (*release)(void* user)) {
  if (!line || !user || line->user || !line->handle || !line->Read || !line->Write) return -1;
  line->user = user;
  line->Release = release;
  return 0;
}

void LogicsCarrierLine_Detach(LogicsCarrierLine* line, void* user) {
  if (!line || line->user != user) return;
  line->user = nullptr;
  line->Release = nullptr;
}

void LogicsCarrierLine_Release(LogicsCarrierLine* line) {
  if (!line || !line->user) return;
  void* user = line->user;
  void (*release)(void*) = line->Release;
  line->user = nullptr;
  line->Release = nullptr;
  if (release) release(user);
}

void LogicsNetworkLine_CopyUpper(const LogicsNetworkLine* line, wComLayerHooks* hooks) {
  hooks->upper = line->upper;
  hooks->NextMessage = line->NextMessage;
  hooks->MessageReceived = line->MessageReceived;
}
