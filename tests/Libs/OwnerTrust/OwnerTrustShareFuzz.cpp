// Share records and shares regions from a peer: the three record parsers (a
// parsed record must serialise back to the same bytes' length) and the region
// loader over the owner record's shares blob.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Share.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int n = (int)size;
  std::vector<uint8_t> out(OWNERTRUST_SHARE_TRANSFER_MIN + OWNERTRUST_SHARE_TRANSFER_KEY_MAX);
  ShareGrant g;
  if (OwnerTrust_Share_ParseGrant(data, n, &g) == 0 &&
      OwnerTrust_Share_SerializeGrant(&g, out.data(), (int)out.size()) != OWNERTRUST_SHARE_GRANT_SIZE)
    abort();
  ShareRevoke r;
  if (OwnerTrust_Share_ParseRevoke(data, n, &r) == 0 &&
      OwnerTrust_Share_SerializeRevoke(&r, out.data(), (int)out.size()) != OWNERTRUST_SHARE_REVOKE_SIZE)
    abort();
  ShareTransfer t;
  if (OwnerTrust_Share_ParseTransfer(data, n, &t) == 0 &&
      OwnerTrust_Share_SerializeTransfer(&t, out.data(), (int)out.size()) != n)
    abort();
  // The region loader reads the owner record's blob in place.
  if (size <= 65535) {
    std::vector<uint8_t> region(data, data + size);
    g_OwnerTrust.shares = region.empty() ? nullptr : region.data();
    g_OwnerTrust.sharesLength = (uint16_t)size;
    OwnerTrust_Share_Invalidate();
    int count = OwnerTrust_Share_Count();
    if (count < 0 || count > OWNERTRUST_SHARE_MAX_GRANTS) abort();
    for (int i = 0; i < count; i++) {
      if (OwnerTrust_Share_GetByIndex(i, &g) != 0) abort();
    }
    g_OwnerTrust.shares = nullptr;
    g_OwnerTrust.sharesLength = 0;
    OwnerTrust_Share_Invalidate();
  }
  return 0;
}
