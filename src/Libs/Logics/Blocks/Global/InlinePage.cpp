// InlinePage: runs its nested program ("pageData") while enabled. The nested
// program's input and output blocks are the page's own ports: a wire to a page
// input fills the nested input block's slot, a wire from a page output holds the
// address of the nested output block's value. The nested program is built on
// the first enabled pass and disposed when the page is disabled; the outer
// program is connected again each time, so that its wires follow.
//
// Pages nest at most LOGICS_PAGE_DEPTH_MAX deep: the program JSON comes from
// outside, and each level is built and stepped inside the one above.
#include <cstddef>
#include <cstring>

#include "Logics/Blocks/Global/GlobalBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"
#include "OLog/OLog.h"

namespace {

struct LogicsInlinePage {
  void* pageEnable;
  uint8_t enabled;
  uint8_t error;
  uint8_t depthLogged;
  LogicBlock* block;
  Logic* nested;
};

constexpr LogicPort kInputs[] = {{LOGIC_PORT_BOOL, "PageEnable", offsetof(LogicsInlinePage, pageEnable)}};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_BOOL, "PageEnabled", offsetof(LogicsInlinePage, enabled)},
    {LOGIC_PORT_BOOL, "PageError", offsetof(LogicsInlinePage, error)},
};

// The block type that carries a port of this type text: input blocks (2, 4, 6)
// or output blocks (3, 5, 7); 0 for other port types.
uint32_t s_PortBlockType(const char* type, bool output) {
  uint32_t base = 0;
  if (strcmp(type, LOGIC_PORT_BOOL) == 0) base = 2;
  else if (strcmp(type, LOGIC_PORT_DEC) == 0) base = 4;
  else if (strcmp(type, LOGIC_PORT_STRING) == 0) base = 6;
  return base && output ? base + 1 : base;
}

int s_Depth(const Logic* program) {
  int depth = 0;
  for (const Logic* p = program; p && p->parent; p = p->parent) depth++;
  return depth;
}

}  // namespace

static int Logics_InlinePage_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  if (LogicPort_Find(kInputs, instance, type, name, out)) return 1;
  LogicsInlinePage* page = static_cast<LogicsInlinePage*>(instance);
  if (!page || !type || !name || !out || !page->nested) return 0;
  uint32_t blockType = s_PortBlockType(type, false);
  void* port = blockType ? Logic_GetBlockByTypeAndName(page->nested, blockType, name) : nullptr;
  if (!port) return 0;
  *out = Logics_PageInput_Slot(port);
  return 1;
}

static int Logics_InlinePage_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  if (LogicPort_Find(kOutputs, instance, type, name, out)) return 1;
  LogicsInlinePage* page = static_cast<LogicsInlinePage*>(instance);
  if (!page || !type || !name || !out || !page->nested) return 0;
  uint32_t blockType = s_PortBlockType(type, true);
  void* port = blockType ? Logic_GetBlockByTypeAndName(page->nested, blockType, name) : nullptr;
  if (!port) return 0;
  *out = Logics_PageOutput_Value(port);
  return 1;
}

static void s_Build(LogicsInlinePage* page) {
  Logic* outer = page->block->program;
  json_t* pageData = json_object_get(page->block->json, "pageData");
  if (!pageData || !outer) {
    page->error = 1;
    return;
  }
  if (s_Depth(outer) + 1 > LOGICS_PAGE_DEPTH_MAX) {
    page->error = 1;
    if (!page->depthLogged) {
      OLOG_ERR("Logics", "Logics_InlinePage: pages nest deeper than %d levels in block #%u - the page is not built",
               LOGICS_PAGE_DEPTH_MAX, page->block->blockId);
      page->depthLogged = 1;
    }
    return;
  }
  Logic* nested = nullptr;
  if (Logic_Initialize(outer->engine, nullptr, pageData, outer, nullptr, &nested) != 0) {
    page->error = 1;  // tried again on the next pass
    return;
  }
  page->error = 0;
  page->nested = nested;
  Logic_ConnectBlocks(outer);
}

static void Logics_InlinePage_Work(void* instance, double now, int32_t tick) {
  LogicsInlinePage* page = static_cast<LogicsInlinePage*>(instance);
  if (page->pageEnable) page->enabled = LogicPort_Bool(page->pageEnable);
  if (!page->enabled) {
    if (page->nested) {
      Logic* nested = page->nested;
      page->nested = nullptr;
      Logic_Dispose(nested);
      Logic_ConnectBlocks(page->block->program);
    }
    return;
  }
  if (!page->nested) s_Build(page);
  if (page->nested) Logic_Work(page->nested, now, tick);
}

static void Logics_InlinePage_Dispose(void* instance) {
  LogicsInlinePage* page = static_cast<LogicsInlinePage*>(instance);
  Logic_Dispose(page->nested);
  WAllocator_Free(page);
}

int Logics_InlinePage_Initialize(LogicBlock* block, void** instance) {
  LogicsInlinePage* page = LogicPort_New<LogicsInlinePage>();
  if (!page) return -1;
  page->block = block;
  page->enabled = 1;
  LogicBlock_GetConstant_BOOL(block, "Enabled", &page->enabled);
  page->enabled = page->enabled ? 1 : 0;
  block->GetInputPtr = Logics_InlinePage_GetInputPtr;
  block->GetOutputPtr = Logics_InlinePage_GetOutputPtr;
  block->Work = Logics_InlinePage_Work;
  block->Dispose = Logics_InlinePage_Dispose;
  *instance = page;
  return 0;
}

Logic* Logics_InlinePage_Nested(void* instance) {
  return instance ? static_cast<LogicsInlinePage*>(instance)->nested : nullptr;
}
