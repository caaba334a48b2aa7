// Placeholder until the factory console lands.
#include "OwnerTrust_Factory.h"

void OwnerTrust_Factory_Initialize(void) {}
int OwnerTrust_Factory_Execute(const char*, char*, size_t) { return -2; }
uint8_t OwnerTrust_Factory_WipedThisBoot(void) { return 0; }
