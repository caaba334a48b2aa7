// Keys of the local cloud and its tools: RSA keys in DER files, certificates
// made from a key, signing by the test master key, and the key files through
// which the session layer finds private keys and peers' certificates.
//
// Key files are DER RSAPrivateKey (PKCS#1), as openssl and the test master key
// file hold them. A generated key is written only to a folder the user names,
// readable by its owner alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wCom/Encryption/ComKey.h"
#include "wCom/Encryption/ComPublicKey.h"

// Imports a DER RSAPrivateKey file into a new key: 0; -1 unreadable or larger
// than 4096 bytes; -2 no memory; -3 not a DER RSA private key.
int CloudKeys_LoadPrivate(const char* path, ComKey** out);
// Writes the key's DER RSAPrivateKey to a new file of mode 0600 (an existing
// file is not replaced): 0; -1 export failed; -2 the file exists or cannot be
// created; -3 short write.
int CloudKeys_SavePrivate(ComKey* key, const char* path);
// New RSA key of 2048 bits: 0; -1 no memory; -2 generation failed.
int CloudKeys_Generate(ComKey** out);

// A version-3 certificate of the key's public half for the id, unsigned:
// 0; -1 export failed; -2 no memory or import failed.
int CloudKeys_MakeCert(ComKey* key, const uint8_t id[16], uint8_t keyType, ComPublicKey* cert);
// Re-signs the certificate with the master key (expiry 0, never): 0; -1 failed.
int CloudKeys_SignByMaster(ComPublicKey* cert, const uint8_t masterId[16], ComKey* masterKey);
// 1 when the certificate is signed by the built-in master key (not
// self-signed) and its signature verifies with it, else 0.
int CloudKeys_IsMasterSigned(ComPublicKey* cert);

// The session layer finds keys through the auth client's key table, whose
// entries are the key files under the system root's /etc/ovex/certs. The tools
// run the table without a cloud link and without a worker loop of their own.
// Initialize: the system root must be in force; g_AuthClient is created
// (the worker's task list with it). 0; -1 not created.
int CloudKeys_Initialize(void);
// A new folder "<TMPDIR or /tmp>/<prefix>-XXXXXX", removed at exit, made the
// system root (absolute, in root[size] when given), then CloudKeys_Initialize.
// Once per process. 0; -1 the folder could not be made; -2 not set up.
int CloudKeys_InitializeTemporaryRoot(const char* prefix, char* root, size_t size);
void CloudKeys_Dispose(void);  // g_AuthClient disposed, the task list freed
// The private key of the id, locked with the root's wrap key (made on first
// use), so that the session layer decrypts and signs with it: 0; -1 not
// written. key NULL: both key files of the id are removed.
int CloudKeys_SetOwnKey(const uint8_t id[16], ComKey* key);
// The certificate file of its id (signature checks, key exchange): 0; -1 not saved.
int CloudKeys_AddKnownCert(ComPublicKey* cert);
void CloudKeys_ForgetKnownCert(ComPublicKey* cert);  // both key files of its id removed
