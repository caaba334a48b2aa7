// A bundle file from arbitrary bytes: its manifest identity, then the whole
// check and install against the test master key (no services running, so
// assets that pass are refused by them). Seeds: python-made bundles.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "Bundles/Bundles.h"
#include "Bundles/BundlesInternal.h"
#include "FuzzSupport.h"
#include "OLog/OLog.h"

static ComPublicKey* s_Master = nullptr;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ovexfuzz::AnchorPaths(argc, argv);
  if (chdir(ovexfuzz::PrivateFolder(true).c_str()) != 0) abort();
  OLog_Initialize();
  OLog_SetGlobalLevel(OLOG_LEVEL_OFF);
  Bundles_Initialize();  // no core: the channel is not opened
  int result = 0;
  char id[37];
  s_Master = Bundles_LoadMasterKey(&result, id);
  if (!s_Master) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = fopen("in.bundle", "wb");
  if (!file) return 0;
  fwrite(data, 1, size, file);
  fclose(file);
  char id[64], version[32];
  Bundles_PeekManifestIdentity("in.bundle", id, sizeof id, version, sizeof version);
  Bundle* bundle = nullptr;
  if (Bundles_ProcessFile("in.bundle", s_Master, &bundle) == 0) Bundles_UnregisterLogicsAndRemove(bundle, 0);
  return 0;
}
