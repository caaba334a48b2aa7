// The table of block types: every type id a program may name, the function
// prefix of its type, and its initialise function, NULL for the types that are
// not built yet (a block of such a type is refused like an unknown id).
#pragma once

#include <cstddef>
#include <cstdint>

struct LogicBlock;

// Fills the block's slots (and may set its interval) and gives the instance:
// 0; any other value refuses the block (nothing left allocated).
typedef int (*LogicBlock_InitializeFunc)(LogicBlock* block, void** instance);

struct LogicBlockType {
  uint32_t id;
  const char* prefix;  // "Logics_<Block>_": the names of the type's functions
  LogicBlock_InitializeFunc initialize;
};

#define LOGIC_BLOCK_TYPE_COUNT 78

extern const LogicBlockType g_LogicBlockTypes[LOGIC_BLOCK_TYPE_COUNT];

const LogicBlockType* LogicBlockType_Find(uint32_t id);  // NULL for an id not in the table
