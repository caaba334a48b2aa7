// The ZIP reader of extension bundles over libzip (see BundleZip.h).
#include "Bundles/BundleZip.h"

#include <zip.h>

#include "WAllocator.h"

struct BundleZip {
  zip_t* archive;
};

int BundleZip_Open(const char* path, BundleZip** out) {
  if (!out) return -1;
  *out = nullptr;
  if (!path) return -1;
  int error = 0;
  zip_t* archive = zip_open(path, ZIP_RDONLY, &error);
  if (!archive) return -1;
  BundleZip* zip = static_cast<BundleZip*>(WAllocator_Calloc(sizeof(BundleZip)));
  if (!zip) {
    zip_discard(archive);
    return -1;
  }
  zip->archive = archive;
  *out = zip;
  return 0;
}

void BundleZip_Close(BundleZip** zip) {
  if (!zip || !*zip) return;
  zip_discard((*zip)->archive);  // read only: nothing to write back
  WAllocator_Free(*zip);
  *zip = nullptr;
}

uint64_t BundleZip_Count(BundleZip* zip) {
  if (!zip) return 0;
  zip_int64_t n = zip_get_num_entries(zip->archive, 0);
  return n > 0 ? (uint64_t)n : 0;
}

int BundleZip_Stat(BundleZip* zip, uint64_t index, BundleZipEntry* entry) {
  if (!zip || !entry) return -1;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip->archive, index, 0, &st) != 0) return -1;
  if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE) || !st.name) return -1;
  entry->name = st.name;
  entry->size = st.size;
  size_t n = 0;
  while (st.name[n]) n++;
  entry->isDirectory = n > 0 && st.name[n - 1] == '/';
  return 0;
}

int64_t BundleZip_Locate(BundleZip* zip, const char* name) {
  if (!zip || !name) return -1;
  zip_int64_t index = zip_name_locate(zip->archive, name, 0);
  return index < 0 ? -1 : (int64_t)index;
}

int BundleZip_Extract(BundleZip* zip, uint64_t index, uint64_t cap, uint8_t** bytes, size_t* size) {
  if (!bytes || !size) return BUNDLEZIP_ERR_ARG;
  *bytes = nullptr;
  *size = 0;
  BundleZipEntry entry;
  if (BundleZip_Stat(zip, index, &entry) != 0) return BUNDLEZIP_ERR_MISSING;
  if (entry.size > cap || entry.size > SIZE_MAX - 1) return BUNDLEZIP_ERR_TOO_LARGE;
  size_t n = (size_t)entry.size;
  uint8_t* data = static_cast<uint8_t*>(WAllocator_Alloc(n + 1));
  if (!data) return BUNDLEZIP_ERR_NOMEM;
  zip_file_t* file = zip_fopen_index(zip->archive, index, 0);
  if (!file) {
    WAllocator_Free(data);
    return BUNDLEZIP_ERR_READ;
  }
  size_t have = 0;
  bool failed = false;
  while (have < n) {
    zip_int64_t got = zip_fread(file, data + have, n - have);
    if (got <= 0) {
      failed = true;
      break;
    }
    have += (size_t)got;
  }
  // The data must end where the directory says: one byte more is a lying entry.
  uint8_t extra;
  if (!failed && zip_fread(file, &extra, 1) != 0) failed = true;
  zip_fclose(file);
  if (failed) {
    WAllocator_Free(data);
    return BUNDLEZIP_ERR_READ;
  }
  data[n] = 0;
  *bytes = data;
  *size = n;
  return 0;
}

int BundleZip_ExtractByName(BundleZip* zip, const char* name, uint64_t cap, uint8_t** bytes, size_t* size) {
  if (bytes) *bytes = nullptr;
  if (size) *size = 0;
  int64_t index = BundleZip_Locate(zip, name);
  if (index < 0) return BUNDLEZIP_ERR_MISSING;
  return BundleZip_Extract(zip, (uint64_t)index, cap, bytes, size);
}
