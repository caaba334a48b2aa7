// The storage migration.
#include "Storage_Migrate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "OvexController.h"
#include "OvexCore.h"
#include "wCom/Communication/ComID.h"

static const char* const TAG = "Storage";

namespace {

constexpr size_t kPath = 1024;
const char* const kScratch = ".migrate";

// The system path, or "" when it cannot be formed (nothing is then found or made).
struct SysPath {
  char text[kPath];
  explicit SysPath(const char* path) {
    if (!SystemRoot_PathTo(path, text, sizeof text)) text[0] = 0;
  }
};

int s_MakeFolders(const char* path) {
  char partial[kPath];
  size_t length = strlen(path);
  if (length == 0 || length >= sizeof partial) return -1;
  memcpy(partial, path, length + 1);
  for (size_t i = 1; i <= length; i++) {
    if (partial[i] != '/' && partial[i] != 0) continue;
    char kept = partial[i];
    partial[i] = 0;
    if (mkdir(partial, 0755) != 0 && errno != EEXIST) return -1;
    partial[i] = kept;
  }
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

int s_Close(int fd) {
  int rc;
  while ((rc = close(fd)) != 0 && errno == EINTR) {
  }
  return rc;
}

}  // namespace

int Migrate_FileExists(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

void Migrate_SyncDir(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    OLOG_WRN(TAG, "migrate: fsync dir %s: open failed errno=%d", path, errno);
    return;
  }
  if (fsync(fd) != 0) OLOG_WRN(TAG, "migrate: fsync dir %s failed errno=%d", path, errno);
  s_Close(fd);
}

int Migrate_CopyFile(const char* source, const char* target) {
  char scratch[kPath + 16];
  if (snprintf(scratch, sizeof scratch, "%s%s", target, kScratch) >= (int)sizeof scratch) {
    OLOG_ERR(TAG, "migrate: create %s failed errno=%d", target, ENAMETOOLONG);
    return -2;
  }
  int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    OLOG_ERR(TAG, "migrate: open %s failed errno=%d", source, errno);
    return -1;
  }
  // A scratch file of an earlier, cut copy is replaced; never written through a link.
  unlink(scratch);
  int out = open(scratch, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    OLOG_ERR(TAG, "migrate: create %s failed errno=%d", target, errno);
    s_Close(in);
    return -2;
  }
  int result = 0;
  uint8_t block[1024];
  for (;;) {
    ssize_t got = read(in, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      OLOG_ERR(TAG, "migrate: read %s failed errno=%d", source, errno);
      result = -3;
      break;
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got && result == 0;) {
      ssize_t put = write(out, block + done, (size_t)(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        OLOG_ERR(TAG, "migrate: write %s failed errno=%d", target, put < 0 ? errno : ENOSPC);
        result = -4;
      } else {
        done += put;
      }
    }
    if (result != 0) break;
  }
  if (result == 0 && fsync(out) != 0) {
    OLOG_ERR(TAG, "migrate: fsync %s failed errno=%d", target, errno);
    result = -5;
  }
  if (s_Close(out) != 0 && result == 0) {
    OLOG_ERR(TAG, "migrate: write %s failed errno=%d", target, errno);
    result = -4;
  }
  s_Close(in);
  // Into place only while the target is absent: link() never replaces a file
  // and does not follow a link standing at the target's name.
  if (result == 0 && link(scratch, target) != 0) {
    OLOG_ERR(TAG, "migrate: create %s failed errno=%d", target, errno);
    result = -2;
  }
  unlink(scratch);
  if (result == 0) {
    char folder[kPath];
    snprintf(folder, sizeof folder, "%s", target);
    char* slash = strrchr(folder, '/');
    if (slash && slash != folder) {
      *slash = 0;
      Migrate_SyncDir(folder);
    }
  }
  return result;
}

int Migrate_SourceState(const char* path) {
  struct stat st;
  if (!path || !path[0]) return 0;
  if (stat(path, &st) == 0) {
    if (S_ISREG(st.st_mode)) return 1;
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
}

int Migrate_CopyIfAbsent(const char* source, const char* target) {
  if (Migrate_FileExists(target)) return 0;
  int state = Migrate_SourceState(source);
  if (state == 0) return 0;
  if (state < 0) {
    OLOG_ERR(TAG, "migrate: %s cannot be read (errno=%d) - left in place, will retry next start", source, errno);
  } else if (Migrate_CopyFile(source, target) != 0) {
    OLOG_ERR(TAG, "migrate: copy %s -> %s FAILED (SD copy left in place, will retry next start)", source, target);
  }
  return Migrate_FileExists(target) ? 0 : 1;
}

int Migrate_EnsureConfLine(const char* line) {
  SysPath conf("/etc/sysupgrade.conf");
  bool endsWithNewline = true;
  FILE* file = fopen(conf.text, "r");
  if (file) {
    char piece[512];
    bool found = false;
    while (fgets(piece, sizeof piece, file)) {
      size_t n = strlen(piece);
      endsWithNewline = n > 0 && piece[n - 1] == '\n';
      while (n > 0 && (piece[n - 1] == ' ' || piece[n - 1] == '\t' || piece[n - 1] == '\r' || piece[n - 1] == '\n'))
        piece[--n] = 0;
      const char* start = piece;
      while (*start == ' ' || *start == '\t') start++;
      if (strcmp(start, line) == 0) found = true;
    }
    fclose(file);
    if (found) return 0;
  }
  int fd = open(conf.text, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    OLOG_ERR(TAG, "migrate: open %s for append failed errno=%d", conf.text, errno);
    return -1;
  }
  char text[kPath + 2];
  int length = snprintf(text, sizeof text, "%s%s\n", endsWithNewline ? "" : "\n", line);
  int result = 0;
  if (length < 0 || length >= (int)sizeof text) {
    OLOG_ERR(TAG, "migrate: append to %s failed errno=%d", conf.text, ENAMETOOLONG);
    result = -2;
  } else {
    ssize_t put;
    while ((put = write(fd, text, (size_t)length)) < 0 && errno == EINTR) {
    }
    if (put != length) {
      OLOG_ERR(TAG, "migrate: append to %s failed errno=%d", conf.text, put < 0 ? errno : EIO);
      result = -2;
    } else if (fsync(fd) != 0) {
      OLOG_WRN(TAG, "migrate: fsync %s failed errno=%d", conf.text, errno);
    }
  }
  s_Close(fd);
  return result;
}

int Storage_Migrate_Run(void) {
  SysPath certs("/etc/ovex/certs"), ovex("/etc/ovex"), etc("/etc"), card("/mnt/Ovex"), cardCerts("/mnt/Ovex/certs");
  char source[kPath], target[kPath];
  unsigned pending = 0;
  if (!certs.text[0] || s_MakeFolders(certs.text) != 0) {
    OLOG_ERR(TAG, "migrate: cannot create /etc/ovex/certs — flash not writable? Skipping file migration");
  } else {
    uint8_t mac[6];
    if (get_mac_address(OvexController_MacInterface(), mac) != 0) {
      OLOG_ERR(TAG, "migrate: no MAC on eth0 — skipping the uuid-named files (wrap key, cert check)");
    } else {
      ComID id;
      OvexCore_FormDeviceId(&id, mac, 0);
      char deviceId[COMID_STRING_SIZE];
      snprintf(deviceId, sizeof deviceId, "%s", ComID_ToString(&id));
      snprintf(source, sizeof source, "%s/%s.key", card.text, deviceId);
      SysPath wrapKey("/etc/wrap.key");
      if (Migrate_CopyIfAbsent(source, wrapKey.text)) pending |= OvexCoreIdentity_WrapKey;
      // The device key is copied last: while it is missing in /etc the folder is copied again.
      char keyName[COMID_STRING_SIZE + 8], cardKey[kPath], deviceKey[kPath];
      snprintf(keyName, sizeof keyName, "%s.private", deviceId);
      snprintf(cardKey, sizeof cardKey, "%s/%s", cardCerts.text, keyName);
      snprintf(deviceKey, sizeof deviceKey, "%s/%s", certs.text, keyName);
      struct stat st;
      if (!Migrate_FileExists(deviceKey) &&
          (stat(cardCerts.text, &st) == 0 || (errno != ENOENT && errno != ENOTDIR))) {
        DIR* dir = opendir(cardCerts.text);
        if (!dir) {
          OLOG_ERR(TAG, "migrate: opendir /mnt/Ovex/certs failed errno=%d", errno);
          pending |= OvexCoreIdentity_DeviceKey;
        } else {
          while (struct dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.' || strcmp(entry->d_name, keyName) == 0) continue;
            if (snprintf(source, sizeof source, "%s/%s", cardCerts.text, entry->d_name) >= (int)sizeof source ||
                snprintf(target, sizeof target, "%s/%s", certs.text, entry->d_name) >= (int)sizeof target)
              continue;
            if (Migrate_FileExists(source)) Migrate_CopyIfAbsent(source, target);
          }
          closedir(dir);
          if (Migrate_CopyIfAbsent(cardKey, deviceKey)) pending |= OvexCoreIdentity_DeviceKey;
        }
      }
    }
    for (const char* name : {"owner.trust", "owner.trust.bak", "owner.trust.tmp"}) {
      snprintf(source, sizeof source, "%s/%s", card.text, name);
      snprintf(target, sizeof target, "%s/%s", ovex.text, name);
      if (Migrate_CopyIfAbsent(source, target)) pending |= OvexCoreIdentity_OwnerRecord;
    }
    Migrate_SyncDir(certs.text);
    Migrate_SyncDir(ovex.text);
    Migrate_SyncDir(etc.text);
  }
  // What the card still holds is not generated anew at this start.
  OvexCore_HoldIdentity(pending);
  Migrate_EnsureConfLine("/etc/ovex/");
  Migrate_EnsureConfLine("/etc/wrap.key");
  return 0;
}
