// Moves the identity and ownership files of older installations from the data
// volume (/mnt/Ovex) into the flash under /etc, where a reset of the volume
// does not reach them: each file is copied only where it is missing in /etc,
// nothing there is overwritten, the volume's copies stay, and the firmware
// upgrade's keep list (/etc/sysupgrade.conf) names the new places. Runs first
// in the controller's start-up. Every path goes through the system root.
//
// A copy is written to a scratch file beside the target (".migrate" appended),
// synced, and linked into place only while the target is absent, then the
// folder is synced: a power cut leaves either no target or a whole one.
#pragma once

//
// An identity file (wrap key, device key, owner record and its copies) that the
// card holds, or may hold (its stat fails with anything but ENOENT/ENOTDIR, or
// the card's certs folder does not open), and that is still missing in /etc
// after the copy is handed to the core as held (OvexCore_HoldIdentity): the
// core then generates nothing in its place at this start.
int Storage_Migrate_Run(void);  // 0 always

// 1 when stat succeeds and the path is a regular file, else 0.
int Migrate_FileExists(const char* path);
// 1 a regular file; 0 absent (ENOENT, ENOTDIR, empty path); -1 something else
// stands there or stat fails otherwise (errno says why).
int Migrate_SourceState(const char* path);
// Copies when the target is not a regular file and the source is one; a source
// that cannot be read or a failed copy is logged (the source stays, the next
// start tries again). 1 when the source is not absent and the target is still
// not a regular file; 0 otherwise.
int Migrate_CopyIfAbsent(const char* source, const char* target);
// 0; -1 source not opened; -2 target not created (or it appeared meanwhile);
// -3 read error; -4 write error; -5 fsync failed. A failure leaves no target
// and no scratch file.
int Migrate_CopyFile(const char* source, const char* target);
void Migrate_SyncDir(const char* path);  // failures only logged (WRN)
// 0 present or appended; -1 the keep list could not be opened for appending;
// -2 the append was short or failed.
int Migrate_EnsureConfLine(const char* line);
