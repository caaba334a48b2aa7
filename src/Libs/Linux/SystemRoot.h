// Every absolute system path outside the data folder (/etc/ovex, /etc/wrap.key,
// /etc/sysupgrade.conf, the /tmp trigger files, /sys/class/gpio,
// /usr/lib/ovex/firmware, /mnt/Ovex) goes through SystemRoot_Path, which puts
// the configured system root in front of it.
//
// The device build uses the empty root. Any other build takes the root from the
// environment variable OVEX_SYSTEM_ROOT (or SystemRoot_Set) and refuses to run
// without one, so a dev run or a test never touches the real /etc, /sys or /mnt.
// /dev, /proc and the CA bundle are not system paths in this sense and stay real.
#pragma once

#include <cstddef>

// Reads OVEX_SYSTEM_ROOT when no root was set yet. 0 ready; -1 no root
// configured in a non-device build; -2 the root is not an existing directory.
int SystemRoot_Initialize(void);

// Sets the root explicitly (tests). NULL or "" sets the empty root, which a
// non-device build then refuses in SystemRoot_Initialize. 0, -1 too long.
int SystemRoot_Set(const char* root);

// The configured root ("" in the device build).
const char* SystemRoot_Get(void);

// 1 when a root is in force (always 1 in the device build), else 0.
int SystemRoot_IsReady(void);

// Writes root + path into out (size bytes). path must be absolute. Returns out,
// or NULL when the result does not fit or no root is in force (non-device build).
char* SystemRoot_PathTo(const char* path, char* out, size_t size);

// The same into a rotating set of static buffers (valid for the next few calls):
// for passing a system path straight to a call. Never NULL: a path that cannot
// be formed yields one under /proc, where nothing can be opened or created.
const char* SystemRoot_Path(const char* path);
