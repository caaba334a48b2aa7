// WASI preview 1 subset and "ovex_mcu" imports of MCU modules.
//
// Host function results: 0 go on, 1 host yield (the interpreter stops the run),
// 2 exit after WasmInstance_Halt, a negative code traps with "host function
// failed"; -2 is the code for a guest pointer outside the linear memory.
#include "WasmMcu/WasmMcuWasi.h"

#include <cstring>

namespace {

constexpr int32_t kBadPointer = -2;
constexpr uint64_t kAddressSpace = 0x100000000ull;

WasmMcuWasi* s_State(void* user) { return (WasmMcuWasi*)user; }

int32_t s_Errno(WasmValue* results, int32_t value) {
  results[0].type = WASM_TYPE_I32;
  results[0].value.u64 = 0;
  results[0].value.i32 = value;
  return 0;
}

uint64_t s_Clock(WasmMcuWasi* s, uint32_t id) { return s->host.clock ? s->host.clock(s->host.user, id) : 0; }

uint32_t s_ArgLength(const char* text) {
  size_t n = strlen(text);
  return n > WASM_MCU_WASI_ARG_MAX ? WASM_MCU_WASI_ARG_MAX : (uint32_t)n;
}

// Charges the bytes a call moved; 1 when the run must end here (the call's own
// results are in place), else 0.
int32_t s_Charge(WasmMcuWasi* s, uint64_t bytes) {
  s->charge += (bytes + WASM_MCU_WASI_BYTES_PER_INSTRUCTION - 1) / WASM_MCU_WASI_BYTES_PER_INSTRUCTION;
  if (!s->chargeLimit || s->charge < s->chargeLimit) return 0;
  s->chargeStopped = 1;
  return 1;
}

// ---- Lines of fds 1 and 2 ----

void s_EmitLine(WasmMcuWasi* s, uint32_t fd, uint8_t ended) {
  uint32_t k = fd - 1;
  s->lines[k][s->lineLengths[k]] = '\0';
  uint32_t length = s->lineLengths[k];
  s->lineLengths[k] = 0;
  if (s->host.line) s->host.line(s->host.user, fd, s->lines[k], length, ended);
}

void s_CutLines(WasmMcuWasi* s, uint32_t fd, const uint8_t* bytes, uint32_t length) {
  uint32_t k = fd - 1;
  for (uint32_t i = 0; i < length; i++) {
    if (bytes[i] == '\n') {
      s_EmitLine(s, fd, 1);
      continue;
    }
    if (s->lineLengths[k] + 1 >= WASM_MCU_WASI_LINE_SIZE) s_EmitLine(s, fd, 0);
    s->lines[k][s->lineLengths[k]++] = (char)bytes[i];
  }
}

// ---- WASI rows ----

int32_t s_ArgsGet(void* user, WasmInstance* inst, const WasmValue* args, WasmValue* results) {
  WasmMcuWasi* s = s_State(user);
  uint32_t argv = args[0].value.u32, buf = args[1].value.u32;
  for (uint32_t i = 0; i < s->argCount; i++) {
    const char* text = s->args[i] ? s->args[i] : "";
    uint32_t n = s_ArgLength(text);
    if ((uint64_t)argv + 4ull * i + 4 > kAddressSpace || (uint64_t)buf + n + 1 > kAddressSpace) return kBadPointer;
    if (WasmInstance_WriteU32(inst, argv + 4 * i, buf) != 0) return kBadPointer;
    uint8_t* p = WasmInstance_MemPtr(inst, buf, n + 1);
    if (!p) return kBadPointer;
    memcpy(p, text, n);
    p[n] = 0;
    buf += n + 1;
  }
  return s_Errno(results, WASI_ESUCCESS);
}

int32_t s_ArgsSizesGet(void* user, WasmInstance* inst, const WasmValue* args, WasmValue* results) {
  WasmMcuWasi* s = s_State(user);
  uint32_t size = 0;
  for (uint32_t i = 0; i < s->argCount; i++) size += s_ArgLength(s->args[i] ? s->args[i] : "") + 1;
  if (WasmInstance_WriteU32(inst, args[0].value.u32, s->argCount) != 0) return kBadPointer;
  if (WasmInstance_WriteU32(inst, args[1].value.u32, size) != 0) return kBadPointer;
  return s_Errno(results, WASI_ESUCCESS);
}

int32_t s_ClockResGet(void*, WasmInstance* inst, const WasmValue* args, WasmValue* results) {
  if (args[0].value.u32 > 3) return s_Errno(results, WASI_EINVAL);
  if (WasmInstance_WriteU64(inst, args[1].value.u32, 1000000) != 0) return kBadPointer;
  return s_Errno(results, WASI_ESUCCESS);
}

int32_t s_ClockTimeGet(void* user, WasmInstance* inst, const WasmValue* args, WasmValue* results) {
  uint32_t id = args[0].value.u32;
  if (id > 3) return s_Errno(results, WASI_EINVAL);
  if (WasmInstance_WriteU64(inst, args[2].value.u32, s_Clock(s_State(user), id)) != 0) return kBadPointer;
  return s_Errno(results, WASI_ESUCCESS);
}

int32_t s_EnvironGet(void*, WasmInstance*, const WasmValue*, WasmValue* results) {
  return s_Errno(results, WASI_ESUCCESS);
}

int32_t s_EnvironSizesGet(void*, WasmInstance* inst, const WasmValue* args, WasmValue* results) {
  if (WasmInstance_WriteU32(inst, args[0].value.u32, 0) != 0) return kBadPointer;
  if (WasmInstance_WriteU32(inst, args[1].value.u32, 0) != 0) return kBadPointer;
  return s_Errno(results, WASI_ESUCCESS);
}

int32_t s_BadF(void*, WasmInstance*, const WasmValue*, WasmValue* results) { return s_Errno(results, WASI_EBADF); }

int32_t s_FdFdstatGet(void*, WasmInstance* inst, const WasmValue* args, WasmValue* results) {
  uint32_t fd = args[0].value.u32;
  if (fd > 2) return s_Errno(results, WASI_EBADF);
  uint8_t* p = WasmInstance_MemPtr(inst, args[1].value.u32, 24);
  if (!p) return kBadPointer;
  memset(p, 0, 24);
  p[0] = 2;                                // filetype: character device
  WasmMem_WriteU64(p + 8, fd == 0 ? 2 : 64);  // base rights: fd_read or fd_write
  return s_Errno(results, WASI_ESUCCESS);
}

int32_t s_FdRead(void*, WasmInstance* inst, const WasmValue* args, WasmValue* results) {
  if (args[0].value.u32 != 0) return s_Errno(results, WASI_EBADF);
  if (WasmInstance_WriteU32(inst, args[3].value.u32, 0) != 0) return kBadPointer;
  return s_Errno(results, WASI_ESUCCESS);
}

int32_t s_FdWrite(void* user, WasmInstance* inst, const WasmValue* args, WasmValue* results) {
  WasmMcuWasi* s = s_State(user);
  uint32_t fd = args[0].value.u32, iovs = args[1].value.u32, count = args[2].value.u32;
  if (fd != 1 && fd != 2) return s_Errno(results, WASI_EBADF);
  if (count > 64) return s_Errno(results, WASI_EINVAL);
  uint32_t total = 0, room = WASM_MCU_WASI_CALL_BYTES;
  for (uint32_t i = 0; i < count; i++) {
    uint64_t entry = (uint64_t)iovs + 8ull * i;
    if (entry + 8 > kAddressSpace) return kBadPointer;
    uint32_t address, length;
    if (WasmInstance_ReadU32(inst, (uint32_t)entry, &address) != 0 ||
        WasmInstance_ReadU32(inst, (uint32_t)entry + 4, &length) != 0)
      return kBadPointer;
    const uint8_t* bytes = WasmInstance_MemPtr(inst, address, length);
    if (!bytes) return kBadPointer;
    if ((uint64_t)total + length > 0xFFFFFFFFull) break;
    total += length;
    // Only the first bytes of a call are looked at; the rest counts as written.
    uint32_t taken = length < room ? length : room;
    room -= taken;
    s->droppedBytes += length - taken;
    if (!taken) continue;
    if (s->host.rawOutput) s->host.rawOutput(s->host.user, fd, bytes, taken);
    if (s->host.line) s_CutLines(s, fd, bytes, taken);
  }
  if (WasmInstance_WriteU32(inst, args[3].value.u32, total) != 0) return kBadPointer;
  s_Errno(results, WASI_ESUCCESS);
  return s_Charge(s, 8ull * count + (WASM_MCU_WASI_CALL_BYTES - room));
}

// Clock subscriptions only; every subscription fires and the guest sleeps until
// the latest deadline.
int32_t s_PollOneoff(void* user, WasmInstance* inst, const WasmValue* args, WasmValue* results) {
  WasmMcuWasi* s = s_State(user);
  uint32_t in = args[0].value.u32, out = args[1].value.u32, count = args[2].value.u32;
  uint64_t now = s_Clock(s, 1);
  if (count > 16) return s_Errno(results, WASI_EINVAL);
  uint64_t latest = now;
  for (uint32_t i = 0; i < count; i++) {
    uint64_t sub = (uint64_t)in + 48ull * i, event = (uint64_t)out + 32ull * i;
    if (sub + 48 > kAddressSpace || event + 32 > kAddressSpace) return kBadPointer;
    const uint8_t* p = WasmInstance_MemPtr(inst, (uint32_t)sub, 48);
    if (!p) return kBadPointer;
    if (p[8] != 0) return s_Errno(results, WASI_ENOTSUP);
    uint64_t userdata = WasmMem_ReadU64(p), timeout = WasmMem_ReadU64(p + 24);
    uint16_t flags = WasmMem_ReadU16(p + 40);
    uint64_t deadline = timeout;
    if (!(flags & 1)) deadline = timeout > UINT64_MAX - now ? UINT64_MAX : now + timeout;
    if (deadline < now) deadline = now;
    if (deadline > latest) latest = deadline;
    uint8_t* e = WasmInstance_MemPtr(inst, (uint32_t)event, 32);
    if (!e) return kBadPointer;
    memset(e, 0, 32);
    WasmMem_WriteU64(e, userdata);
  }
  if (WasmInstance_WriteU32(inst, args[3].value.u32, count) != 0) return kBadPointer;
  s_Errno(results, WASI_ESUCCESS);
  if (count == 0) return 0;
  if (s->host.sleep) s->host.sleep(s->host.user, latest - now);
  return 1;
}

int32_t s_ProcExit(void* user, WasmInstance* inst, const WasmValue* args, WasmValue*) {
  WasmMcuWasi_Flush(s_State(user));
  WasmInstance_Halt(inst, args[0].value.i32);
  return 2;
}

int32_t s_RandomGet(void* user, WasmInstance* inst, const WasmValue* args, WasmValue* results) {
  WasmMcuWasi* s = s_State(user);
  if (!s->host.random) return s_Errno(results, WASI_ENOSYS);
  uint32_t length = args[1].value.u32;
  uint8_t* p = WasmInstance_MemPtr(inst, args[0].value.u32, length);
  if (!p) return kBadPointer;
  if (length == 0) return s_Errno(results, WASI_ESUCCESS);
  int32_t result = WASI_ESUCCESS;
  for (uint64_t done = 0; done < length && result == WASI_ESUCCESS; done += WASM_MCU_WASI_RANDOM_PIECE) {
    uint32_t n = length - done < WASM_MCU_WASI_RANDOM_PIECE ? (uint32_t)(length - done) : WASM_MCU_WASI_RANDOM_PIECE;
    if (s->host.random(s->host.user, p + done, n) != 0) result = WASI_EIO;
  }
  s_Errno(results, result);
  return s_Charge(s, length);
}

int32_t s_SchedYield(void* user, WasmInstance*, const WasmValue*, WasmValue* results) {
  WasmMcuWasi* s = s_State(user);
  s_Errno(results, WASI_ESUCCESS);
  if (s->host.yield) s->host.yield(s->host.user);
  return 1;
}

// Unsupported rows 16 to 44: their position in this list is their report bit.
constexpr const char* kUnsupported[] = {
    "fd_advise",         "fd_allocate",           "fd_datasync",       "fd_fdstat_set_flags",
    "fd_fdstat_set_rights", "fd_filestat_get",    "fd_filestat_set_size", "fd_filestat_set_times",
    "fd_pread",          "fd_prestat_dir_name",   "fd_pwrite",         "fd_readdir",
    "fd_renumber",       "fd_sync",               "fd_tell",           "path_create_directory",
    "path_filestat_get", "path_filestat_set_times", "path_link",       "path_open",
    "path_readlink",     "path_remove_directory", "path_rename",       "path_symlink",
    "path_unlink_file",  "sock_accept",           "sock_recv",         "sock_send",
    "sock_shutdown"};
constexpr uint32_t kUnsupportedCount = sizeof(kUnsupported) / sizeof(kUnsupported[0]);
static_assert(kUnsupportedCount == 29, "rows 16 to 44");

template <uint32_t N>
int32_t s_Unsupported(void* user, WasmInstance*, const WasmValue*, WasmValue* results) {
  WasmMcuWasi* s = s_State(user);
  uint64_t bit = 1ull << N;
  if (!(s->reportedUnsupported & bit)) {
    s->reportedUnsupported |= bit;
    if (s->host.unsupported) s->host.unsupported(s->host.user, "wasi_snapshot_preview1", kUnsupported[N]);
  }
  return s_Errno(results, WASI_ENOSYS);
}

// ---- "ovex_mcu" rows ----

int32_t s_DelayMs(void* user, WasmInstance*, const WasmValue* args, WasmValue*) {
  WasmMcuWasi* s = s_State(user);
  if (s->host.sleep) s->host.sleep(s->host.user, (uint64_t)args[0].value.u32 * 1000000ull);
  return 1;
}

int32_t s_Yield(void* user, WasmInstance*, const WasmValue*, WasmValue*) {
  WasmMcuWasi* s = s_State(user);
  if (s->host.yield) s->host.yield(s->host.user);
  return 1;
}

int32_t s_WdtKick(void* user, WasmInstance*, const WasmValue*, WasmValue*) {
  WasmMcuWasi* s = s_State(user);
  if (s->host.watchdogKick) s->host.watchdogKick(s->host.user);
  return 0;
}

int32_t s_Millis(void* user, WasmInstance*, const WasmValue*, WasmValue* results) {
  WasmMcuWasi* s = s_State(user);
  uint64_t now = s_Clock(s, 1);
  results[0].type = WASM_TYPE_I64;
  results[0].value.u64 = now > s->startTime ? (now - s->startTime) / 1000000ull : 0;
  return 0;
}

constexpr const char* kWasi = "wasi_snapshot_preview1";

}  // namespace

const WasmHostImport g_Imports[WASM_MCU_IMPORT_COUNT] = {
    {kWasi, "args_get", "ii:i", s_ArgsGet},
    {kWasi, "args_sizes_get", "ii:i", s_ArgsSizesGet},
    {kWasi, "clock_res_get", "ii:i", s_ClockResGet},
    {kWasi, "clock_time_get", "iIi:i", s_ClockTimeGet},
    {kWasi, "environ_get", "ii:i", s_EnvironGet},
    {kWasi, "environ_sizes_get", "ii:i", s_EnvironSizesGet},
    {kWasi, "fd_close", "i:i", s_BadF},
    {kWasi, "fd_fdstat_get", "ii:i", s_FdFdstatGet},
    {kWasi, "fd_prestat_get", "ii:i", s_BadF},
    {kWasi, "fd_read", "iiii:i", s_FdRead},
    {kWasi, "fd_seek", "iIii:i", s_BadF},
    {kWasi, "fd_write", "iiii:i", s_FdWrite},
    {kWasi, "poll_oneoff", "iiii:i", s_PollOneoff},
    {kWasi, "proc_exit", "i:", s_ProcExit},
    {kWasi, "random_get", "ii:i", s_RandomGet},
    {kWasi, "sched_yield", ":i", s_SchedYield},
    {kWasi, "fd_advise", "iIIi:i", s_Unsupported<0>},
    {kWasi, "fd_allocate", "iII:i", s_Unsupported<1>},
    {kWasi, "fd_datasync", "i:i", s_Unsupported<2>},
    {kWasi, "fd_fdstat_set_flags", "ii:i", s_Unsupported<3>},
    {kWasi, "fd_fdstat_set_rights", "iII:i", s_Unsupported<4>},
    {kWasi, "fd_filestat_get", "ii:i", s_Unsupported<5>},
    {kWasi, "fd_filestat_set_size", "iI:i", s_Unsupported<6>},
    {kWasi, "fd_filestat_set_times", "iIIi:i", s_Unsupported<7>},
    {kWasi, "fd_pread", "iiiIi:i", s_Unsupported<8>},
    {kWasi, "fd_prestat_dir_name", "iii:i", s_Unsupported<9>},
    {kWasi, "fd_pwrite", "iiiIi:i", s_Unsupported<10>},
    {kWasi, "fd_readdir", "iiiIi:i", s_Unsupported<11>},
    {kWasi, "fd_renumber", "ii:i", s_Unsupported<12>},
    {kWasi, "fd_sync", "i:i", s_Unsupported<13>},
    {kWasi, "fd_tell", "ii:i", s_Unsupported<14>},
    {kWasi, "path_create_directory", "iii:i", s_Unsupported<15>},
    {kWasi, "path_filestat_get", "iiiii:i", s_Unsupported<16>},
    {kWasi, "path_filestat_set_times", "iiiiIIi:i", s_Unsupported<17>},
    {kWasi, "path_link", "iiiiiii:i", s_Unsupported<18>},
    {kWasi, "path_open", "iiiiiIIii:i", s_Unsupported<19>},
    {kWasi, "path_readlink", "iiiiii:i", s_Unsupported<20>},
    {kWasi, "path_remove_directory", "iii:i", s_Unsupported<21>},
    {kWasi, "path_rename", "iiiiii:i", s_Unsupported<22>},
    {kWasi, "path_symlink", "iiiii:i", s_Unsupported<23>},
    {kWasi, "path_unlink_file", "iii:i", s_Unsupported<24>},
    {kWasi, "sock_accept", "iii:i", s_Unsupported<25>},
    {kWasi, "sock_recv", "iiiiii:i", s_Unsupported<26>},
    {kWasi, "sock_send", "iiiii:i", s_Unsupported<27>},
    {kWasi, "sock_shutdown", "ii:i", s_Unsupported<28>},
    {"ovex_mcu", "delay_ms", "i:", s_DelayMs},
    {"ovex_mcu", "yield", ":", s_Yield},
    {"ovex_mcu", "wdt_kick", ":", s_WdtKick},
    {"ovex_mcu", "millis", ":I", s_Millis},
};

void WasmMcuWasi_Init(WasmMcuWasi* state, const WasmMcuWasiHost* host, const char* programName) {
  if (!state) return;
  memset(state, 0, sizeof(*state));
  if (host) state->host = *host;
  state->args[0] = programName ? programName : "";
  state->argCount = 1;
  state->startTime = s_Clock(state, 1);
}

void WasmMcuWasi_Reset(WasmMcuWasi* state) {
  if (!state) return;
  state->lineLengths[0] = state->lineLengths[1] = 0;
  state->reportedUnsupported = 0;
  state->charge = state->chargeLimit = 0;
  state->chargeStopped = 0;
  state->startTime = s_Clock(state, 1);
}

int WasmMcuWasi_AddArg(WasmMcuWasi* state, const char* text) {
  if (!state || !text || state->argCount >= WASM_MCU_WASI_ARGS) return -1;
  state->args[state->argCount++] = text;
  return 0;
}

void WasmMcuWasi_Flush(WasmMcuWasi* state) {
  if (!state) return;
  for (uint32_t fd = 1; fd <= 2; fd++)
    if (state->lineLengths[fd - 1]) s_EmitLine(state, fd, 0);
}

const WasmHostImport* WasmMcuWasi_Imports(uint32_t* count) {
  if (count) *count = WASM_MCU_IMPORT_COUNT;
  return g_Imports;
}
