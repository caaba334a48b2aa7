// The system random source. Kept apart from Tyv_AESEncryption.cpp because
// tommath.h and tomcrypt.h cannot share a translation unit (tomcrypt's math
// macros carry libtommath's names).
#if defined(OVEX_ARC4RANDOM_FROM_LIBBSD)
#include <bsd/stdlib.h>
#else
#include <stdlib.h>
#endif
#include <tommath.h>

// Declared in Tyv_AESEncryption.h, which includes tomcrypt.h and so cannot be included here.
int s_read_Tyv_ChosenRandomFunc(void* buffer, size_t length);
void Tyv_RandomSource_InstallForBigNumbers(void);

int s_read_Tyv_ChosenRandomFunc(void* buffer, size_t length) {
  if (buffer && length) arc4random_buf(buffer, length);
  return 0;
}

// Makes the big-number library draw from the same source (its mp_rand).
void Tyv_RandomSource_InstallForBigNumbers(void) { mp_rand_source(s_read_Tyv_ChosenRandomFunc); }
