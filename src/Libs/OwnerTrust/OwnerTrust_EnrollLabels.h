// Build constants of enrolment by setup code, shared with the owners' apps (the
// enrolment client in tools/cloud and the tests read them from here): the labels
// mixed into the PAKE context, the session keys and the owner proof, and the
// namespace of the temporary enrolment network.
#pragma once

#include <cstddef>

constexpr char OWNERTRUST_PAKE_CONTEXT_LABEL[] = "Ovex enrolment PAKE context";
constexpr char OWNERTRUST_SESSION_KEY_LABEL[] = "Ovex enrolment sealed channel keys";
constexpr char OWNERTRUST_OWNER_PROOF_LABEL[] = "Ovex enrolment owner proof, v1 ...";
constexpr char OWNERTRUST_ENROLL_NAMESPACE[] = "5b9190f0-6936-4f59-9cc0-b78f41eec326";

constexpr size_t OWNERTRUST_PAKE_CONTEXT_LABEL_LENGTH = sizeof(OWNERTRUST_PAKE_CONTEXT_LABEL) - 1;
constexpr size_t OWNERTRUST_SESSION_KEY_LABEL_LENGTH = sizeof(OWNERTRUST_SESSION_KEY_LABEL) - 1;
constexpr size_t OWNERTRUST_OWNER_PROOF_LABEL_LENGTH = sizeof(OWNERTRUST_OWNER_PROOF_LABEL) - 1;
static_assert(OWNERTRUST_PAKE_CONTEXT_LABEL_LENGTH == 27);
static_assert(OWNERTRUST_SESSION_KEY_LABEL_LENGTH == 34);
static_assert(OWNERTRUST_OWNER_PROOF_LABEL_LENGTH == 34);
