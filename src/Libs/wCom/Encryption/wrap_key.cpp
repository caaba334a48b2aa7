// Wrap-key files. The existence checks tell "no such file" (ENOENT, or a path
// component that is no folder) apart from every other failure, so that one
// transient error never looks like a missing key to the start-up.
#include "wCom/Encryption/wrap_key.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "File.h"
#include "Folder.h"
#include "Linux/SystemRoot.h"
#include "Memory.h"
#include "OLog/OLog.h"
#include "wCom/Encryption/Tyv_AESEncryption.h"

namespace {

const char* const TAG = "WrapKey";
constexpr size_t kPath = FOLDER_BUFFER_SIZE;

// 1 exists, 0 does not, -1 cannot tell (errno kept).
int s_exists(const char* path) {
  struct stat st;
  if (lstat(path, &st) == 0) return 1;
  if (errno == ENOENT || errno == ENOTDIR) return 0;
  return -1;
}

void s_globalPath(char* out) { snprintf(out, kPath, "%s", SystemRoot_Path(WRAP_KEY_GLOBAL_PATH)); }

bool s_specificPath(const char* idText, char* out) {
  if (!idText || !*idText) return false;
  int n = snprintf(out, kPath, "%s.key", idText);
  return n > 0 && (size_t)n < kPath;
}

int s_readFile(const char* path, uint8_t out[WRAP_KEY_SIZE]) {
  // A file that cannot be opened to measure counts as size 0.
  struct stat st;
  long long size = 0;
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) size = (long long)st.st_size;
  if (size != WRAP_KEY_SIZE) {
    OLOG_ERR(TAG, "Invalid wrap key file size for \"%s\": %i", path, (int)size);
    return -2;
  }
  FILE* file = nullptr;
  if (File_Open(&file, path, "rbe") != 0) {
    OLOG_ERR(TAG, "Failed to open wrap key file \"%s\": %i", path, errno);
    return -3;
  }
  setvbuf(file, nullptr, _IONBF, 0);  // no stream buffer keeps a copy of the key
  size_t got = 0;
  while (got < WRAP_KEY_SIZE) {
    int n = File_Read(file, out + got, WRAP_KEY_SIZE - got);
    if (n <= 0) break;
    got += (size_t)n;
  }
  int err = errno;
  File_Close(file);
  if (got != WRAP_KEY_SIZE) {
    Memory_SetZero(out, WRAP_KEY_SIZE);
    OLOG_ERR(TAG, "Failed to read wrap key file \"%s\": %i", path, got ? (int)got : err);
    return -4;
  }
  return 0;
}

// Creates path with the key: scratch (0600), write, fsync, link, folder fsync.
// 0; 1 path exists; -1 not created (errno kept); -2 short write or sync failed.
int s_create(const char* path, const uint8_t key[WRAP_KEY_SIZE]) {
  char scratch[kPath + 8];
  snprintf(scratch, sizeof(scratch), "%s.tmp", path);
  unlink(scratch);  // a stale scratch of an interrupted write holds nothing of value
  int fd = open(scratch, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  fchmod(fd, 0600);  // whatever the umask
  size_t put = 0;
  while (put < WRAP_KEY_SIZE) {
    ssize_t n = write(fd, key + put, WRAP_KEY_SIZE - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += (size_t)n;
  }
  bool ok = put == WRAP_KEY_SIZE && fsync(fd) == 0;
  int err = errno;
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlink(scratch);
    errno = err;
    return -2;
  }
  int rc = link(scratch, path);
  err = errno;
  unlink(scratch);
  if (rc != 0) {
    errno = err;
    return err == EEXIST ? 1 : -1;
  }
  File_SyncParentDirectory(path);
  return 0;
}

}  // namespace

int wrap_key_read(const char* idText, uint8_t out[WRAP_KEY_SIZE]) {
  if (!out) return -3;
  char path[kPath];
  s_globalPath(path);
  int exists = s_exists(path);
  if (exists < 0) {
    OLOG_ERR(TAG, "Failed to check wrap key file \"%s\": %i", path, errno);
    return -5;
  }
  if (exists == 0) {
    if (!s_specificPath(idText, path)) return 1;
    exists = s_exists(path);
    if (exists < 0) {
      OLOG_ERR(TAG, "Failed to check wrap key file \"%s\": %i", path, errno);
      return -5;
    }
    if (exists == 0) return 1;
  }
  return s_readFile(path, out);
}

int wrap_key_write(const char* idText, const uint8_t key[WRAP_KEY_SIZE]) {
  if (!key) return -2;
  char path[kPath];
  s_globalPath(path);
  if (s_exists(path) == 1) {
    OLOG_WRN(TAG, "WARNING: Found existing global wrap key file at \"%s\". Will not overwrite it!", path);
    return 1;
  }
  int rc = s_create(path, key);
  if (rc == 1) {
    OLOG_WRN(TAG, "WARNING: Found existing global wrap key file at \"%s\". Will not overwrite it!", path);
    return 1;
  }
  if (rc == -2) {
    OLOG_ERR(TAG, "Failed to write wrap key file \"%s\": %i", path, errno);
    return -2;
  }
  if (rc == 0) return 0;
  OLOG_WRN(TAG,
           "Failed to create global wrap key file at \"%s\". Will attempt to create device-specific file instead. "
           "Error: %i",
           path, errno);
  if (!s_specificPath(idText, path)) {
    OLOG_ERR(TAG, "Failed to create wrap key file \"%s\": %i", idText ? idText : "", EINVAL);
    return -1;
  }
  rc = s_create(path, key);
  if (rc == 1) {
    OLOG_WRN(TAG, "WARNING: Found existing wrap key file at \"%s\". Will not overwrite it!", path);
    return 1;
  }
  if (rc == -2) {
    OLOG_ERR(TAG, "Failed to write wrap key file \"%s\": %i", path, errno);
    return -2;
  }
  if (rc != 0) {
    OLOG_ERR(TAG, "Failed to create wrap key file \"%s\": %i", path, errno);
    return -1;
  }
  return 0;
}

int wrap_key_generate(const char* idText, uint8_t out[WRAP_KEY_SIZE]) {
  if (!out) return -1;
  int rc = wrap_key_read(idText, out);
  if (rc == 0) return 0;
  if (rc != 1) return rc;
  if (s_read_Tyv_ChosenRandomFunc(out, WRAP_KEY_SIZE) != 0) {
    OLOG_ERR(TAG, "Failed to generate random wrap key: %i", -1);
    return -1;
  }
  return 1;
}
