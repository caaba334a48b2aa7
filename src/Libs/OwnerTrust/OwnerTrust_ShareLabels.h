// The labels mixed into the owner signatures of share records. Shared with the
// owners' apps (and the tests and tools that make records): any fixed value,
// the same on every side; only the lengths are part of the record formats.
#pragma once

#include <cstdint>

inline constexpr char OwnerTrust_Share_GrantLabel[] = "OvexShareGrant1";      // 15
inline constexpr char OwnerTrust_Share_RevokeLabel[] = "OvexShareRevoke1";    // 16
inline constexpr char OwnerTrust_Share_TransferLabel[] = "OvexTransfer01";    // 14
inline constexpr int OwnerTrust_Share_GrantLabelLength = 15;
inline constexpr int OwnerTrust_Share_RevokeLabelLength = 16;
inline constexpr int OwnerTrust_Share_TransferLabelLength = 14;
static_assert(sizeof OwnerTrust_Share_GrantLabel == 16 && sizeof OwnerTrust_Share_RevokeLabel == 17 &&
              sizeof OwnerTrust_Share_TransferLabel == 15);
