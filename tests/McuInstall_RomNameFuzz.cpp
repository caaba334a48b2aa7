// The ROM file-name parser over any bytes: a name it accepts has its parts in
// bounds, in order, and gives the same parts again when rebuilt from them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "McuInstall.h"

static bool Inside(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);
  McuInstallRomName n{};
  if (!McuInstall_ParseRomName(name, &n)) return 0;
  if (n.model.empty() || n.model.size() > 63 || n.model.data() != name.data()) abort();
  if (n.model.find("_v") != std::string_view::npos) abort();
  if (n.modelId < 1 || n.modelId > 255 || n.version == 0) abort();
  if (!Inside(n.tag, name) || n.tag.find('_') != std::string_view::npos) abort();
  if (name.size() < 4 || name.substr(name.size() - 4) != ".tfw") abort();
  std::string rebuilt = std::string(n.model) + "_v" + std::to_string(n.modelId) + "_";
  if (!n.tag.empty()) rebuilt += std::string(n.tag) + "_";
  rebuilt += std::to_string(n.version) + ".tfw";
  McuInstallRomName again{};
  if (McuInstall_ParseRomName(rebuilt, &again) != 1) abort();
  if (again.model != n.model || again.modelId != n.modelId || again.tag != n.tag || again.version != n.version) abort();
  return 0;
}
