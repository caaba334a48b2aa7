#include "Alarms/AlarmDefinition.h"

#include <cmath>
#include <cstring>

#include "VirtualDevice/VirtualManager.h"
#include "WAllocator.h"
#include "strlib.h"
#include "uuid.h"

namespace {

constexpr const char* kOperatorText[] = {">", "<", "==", "!=", ">=", "<="};
constexpr double kEpsilon = 0.0001;

int s_OperatorCode(const char* text) {
  for (int i = 0; i < 6; i++)
    if (strcmp(text, kOperatorText[i]) == 0) return i;
  return AlarmOperator_Equal;
}

const char* s_OperatorText(int32_t op) { return op >= 0 && op < 6 ? kOperatorText[op] : "=="; }

// A JSON true or false under key: 1 or 0, *present set; other kinds count as absent.
bool s_Bool(const json_t* json, const char* key, uint8_t* out) {
  json_t* value = json_object_get(json, key);
  if (!json_is_boolean(value)) return false;
  *out = json_is_true(value) ? 1 : 0;
  return true;
}

bool s_Int(const json_t* json, const char* key, json_int_t* out) {
  json_t* value = json_object_get(json, key);
  if (!json_is_integer(value)) return false;
  *out = json_integer_value(value);
  return true;
}

void s_Text(const json_t* json, const char* key, char** text) {
  json_t* value = json_object_get(json, key);
  if (json_is_string(value)) strset(text, json_string_value(value));
}

double s_ToDouble(const ComValue* v) {
  if (v->type == ComValue_Type_BOOL || ComValue_IsNumber(v)) return ComValue_ToDouble(v);
  return 0.0;
}

void s_DisposeLeaf(AlarmConditionLeaf* leaf) {
  if (!leaf) return;
  WAllocator_Free(leaf->point);
  WAllocator_Free(leaf);
}

// A leaf from an element: NULL when it is malformed (dropped) or on no memory.
AlarmConditionLeaf* s_CreateLeaf(const json_t* json) {
  const char* point = json_string_value(json_object_get(json, "point"));
  const char* op = json_string_value(json_object_get(json, "operator"));
  const char* valueText = json_string_value(json_object_get(json, "value"));
  if (!point || !op || !valueText) return nullptr;
  ComValue value;
  if (ComValue_Parse(valueText, &value) < 0) return nullptr;
  AlarmConditionLeaf* leaf = (AlarmConditionLeaf*)WAllocator_Calloc(sizeof(AlarmConditionLeaf));
  if (!leaf) return nullptr;
  leaf->point = strdup_(point);
  if (!leaf->point) {
    WAllocator_Free(leaf);
    return nullptr;
  }
  leaf->op = s_OperatorCode(op);
  leaf->value = value;
  return leaf;
}

int s_CreateGroup(const json_t* json, int depth, AlarmConditionGroup** out);

void s_AppendElement(AlarmConditionGroup* group, int kind, void* item) {
  AlarmConditionElement* element = (AlarmConditionElement*)WAllocator_Calloc(sizeof(AlarmConditionElement));
  if (element && LinkedList_AddLast(&group->elements, element) == 0) {
    element->kind = kind;
    element->item = item;
    return;
  }
  WAllocator_Free(element);
  if (kind == 0)
    s_DisposeLeaf((AlarmConditionLeaf*)item);
  else
    AlarmConditionGroup_Dispose((AlarmConditionGroup*)item);
}

int s_CreateGroup(const json_t* json, int depth, AlarmConditionGroup** out) {
  if (!json || !out) return -1;
  *out = nullptr;
  const char* logic = json_string_value(json_object_get(json, "logic"));
  if (!logic) return -2;
  json_t* conditions = json_object_get(json, "conditions");
  if (!json_is_array(conditions)) return -3;
  if (depth > ALARM_GROUP_DEPTH_MAX) return -5;
  AlarmConditionGroup* group = (AlarmConditionGroup*)WAllocator_Calloc(sizeof(AlarmConditionGroup));
  if (!group) return -4;
  LinkedList_Initialize(&group->elements);
  group->logic = strcmpi(logic, "AND") == 0 ? 0 : 1;
  size_t index;
  json_t* element;
  json_array_foreach(conditions, index, element) {
    if (json_object_get(element, "logic")) {
      AlarmConditionGroup* nested = nullptr;
      if (s_CreateGroup(element, depth + 1, &nested) == 0) s_AppendElement(group, 1, nested);
    } else {
      AlarmConditionLeaf* leaf = s_CreateLeaf(element);
      if (leaf) s_AppendElement(group, 0, leaf);
    }
  }
  *out = group;
  return 0;
}

}  // namespace

// ---- condition tree ----

int AlarmConditionGroup_Create(const json_t* json, AlarmConditionGroup** out) { return s_CreateGroup(json, 1, out); }

void AlarmConditionGroup_Dispose(AlarmConditionGroup* group) {
  if (!group) return;
  while (group->elements.count > 0) {
    AlarmConditionElement* element = (AlarmConditionElement*)LinkedList_RemoveFirst(&group->elements);
    if (!element) break;
    if (element->kind == 0)
      s_DisposeLeaf((AlarmConditionLeaf*)element->item);
    else
      AlarmConditionGroup_Dispose((AlarmConditionGroup*)element->item);
    WAllocator_Free(element);
  }
  LinkedList_Clear(&group->elements);
  WAllocator_Free(group);
}

int AlarmConditionLeaf_Evaluate(const AlarmConditionLeaf* leaf) {
  if (!leaf || !leaf->point) return 0;
  VirtualPoint* point = nullptr;
  if (VirtualManager_GetPoint(leaf->point, &point) != 0 || !point) return 0;
  // Peek: adopting a requested value is the point owner's step, not ours.
  ComValue a;
  if (VirtualPoint_PeekValue(point, &a) != 0) return 0;
  const ComValue* b = &leaf->value;
  if (a.type == ComValue_Type_STRING && b->type == ComValue_Type_STRING) {
    bool equal = strcmp((const char*)a.value, (const char*)b->value) == 0;
    if (leaf->op == AlarmOperator_Equal) return equal;
    if (leaf->op == AlarmOperator_NotEqual) return !equal;
    return 0;
  }
  if (a.type == ComValue_Type_BOOL && b->type == ComValue_Type_BOOL) {
    bool equal = (a.value[0] != 0) == (b->value[0] != 0);
    if (leaf->op == AlarmOperator_Equal) return equal;
    if (leaf->op == AlarmOperator_NotEqual) return !equal;
    return 0;
  }
  double x = s_ToDouble(&a), y = s_ToDouble(b);
  switch (leaf->op) {
    case AlarmOperator_Greater: return x > y;
    case AlarmOperator_Less: return x < y;
    case AlarmOperator_Equal: return std::fabs(x - y) < kEpsilon;
    case AlarmOperator_NotEqual: return std::fabs(x - y) >= kEpsilon;
    case AlarmOperator_GreaterOrEqual: return x >= y;
    case AlarmOperator_LessOrEqual: return x <= y;
    default: return 0;
  }
}

int AlarmConditionGroup_Evaluate(const AlarmConditionGroup* group) {
  if (!group || group->elements.count == 0) return 0;
  for (LinkedListNode* node = group->elements.first; node; node = node->next) {
    const AlarmConditionElement* element = (const AlarmConditionElement*)node->item;
    int result = element->kind == 0 ? AlarmConditionLeaf_Evaluate((const AlarmConditionLeaf*)element->item)
                                    : AlarmConditionGroup_Evaluate((const AlarmConditionGroup*)element->item);
    if (group->logic == 0 && !result) return 0;
    if (group->logic != 0 && result) return 1;
  }
  return group->logic == 0 ? 1 : 0;
}

json_t* AlarmConditionGroup_ToJSON(const AlarmConditionGroup* group) {
  if (!group) return nullptr;
  json_t* conditions = json_array();
  json_t* json = json_pack("{s:s, s:o}", "logic", group->logic == 0 ? "AND" : "OR", "conditions", conditions);
  if (!json) return nullptr;
  for (LinkedListNode* node = group->elements.first; node; node = node->next) {
    const AlarmConditionElement* element = (const AlarmConditionElement*)node->item;
    json_t* item;
    if (element->kind == 0) {
      const AlarmConditionLeaf* leaf = (const AlarmConditionLeaf*)element->item;
      item = json_pack("{s:s, s:s, s:s}", "point", leaf->point, "operator", s_OperatorText(leaf->op), "value",
                       ComValue_ToString(&leaf->value));
    } else {
      item = AlarmConditionGroup_ToJSON((const AlarmConditionGroup*)element->item);
    }
    if (!item || json_array_append_new(conditions, item) != 0) {
      json_decref(json);
      return nullptr;
    }
  }
  return json;
}

// ---- definition ----

int AlarmDefinition_Create(const json_t* json, AlarmDefinition** out) {
  if (!json || !out) return -1;
  *out = nullptr;
  AlarmDefinition* d = (AlarmDefinition*)WAllocator_Calloc(sizeof(AlarmDefinition));
  if (!d) return -2;
  const char* id = json_string_value(json_object_get(json, "id"));
  uuid random;
  if (!id) {
    uuid_Generate(&random);
    id = random.text;
  }
  d->id = strdup_(id);
  d->title = strdup_("");
  d->description = strdup_("");
  if (!d->id || !d->title || !d->description) {
    int rc = d->id ? -2 : -3;
    AlarmDefinition_Dispose(d);
    return rc;
  }
  s_Bool(json, "dynamic", &d->dynamic);
  s_Bool(json, "state", &d->state);
  s_Bool(json, "alarming", &d->alarming);
  s_Bool(json, "signed", &d->isSigned);
  s_Bool(json, "blocked", &d->blocked);
  json_int_t n;
  if (s_Int(json, "priority", &n)) d->priority = (uint8_t)n;
  if (s_Int(json, "aid", &n)) d->aid = (uint8_t)n;
  d->evalInterval = ALARM_DEFAULT_EVAL_INTERVAL_MS;
  if (s_Int(json, "delay", &n)) d->delay = (uint32_t)n;
  if (s_Int(json, "eval_interval", &n)) d->evalInterval = (uint32_t)n;
  if (s_Int(json, "counter", &n)) d->counter = (uint32_t)n;
  s_Text(json, "title", &d->title);
  s_Text(json, "description", &d->description);
  json_t* conditions = json_object_get(json, "conditions");
  if (json_is_object(conditions)) AlarmConditionGroup_Create(conditions, &d->conditions);
  *out = d;
  return 0;
}

void AlarmDefinition_Dispose(AlarmDefinition* d) {
  if (!d) return;
  WAllocator_Free(d->id);
  WAllocator_Free(d->title);
  WAllocator_Free(d->description);
  AlarmConditionGroup_Dispose(d->conditions);
  WAllocator_Free(d);
}

int AlarmDefinition_UpdateFromJSON(AlarmDefinition* d, const json_t* json) {
  if (!d || !json) return -1;
  if (d->dynamic) return -2;
  s_Text(json, "title", &d->title);
  s_Text(json, "description", &d->description);
  json_int_t n;
  if (s_Int(json, "priority", &n)) d->priority = (uint8_t)n;
  if (s_Int(json, "aid", &n)) d->aid = (uint8_t)n;
  if (s_Int(json, "delay", &n)) d->delay = (uint32_t)n;
  if (s_Int(json, "eval_interval", &n)) d->evalInterval = (uint32_t)n;
  if (s_Int(json, "counter", &n)) d->counter = (uint32_t)n;
  s_Bool(json, "state", &d->state);
  s_Bool(json, "alarming", &d->alarming);
  s_Bool(json, "signed", &d->isSigned);
  s_Bool(json, "blocked", &d->blocked);
  json_t* conditions = json_object_get(json, "conditions");
  if (json_is_object(conditions)) {
    AlarmConditionGroup_Dispose(d->conditions);
    d->conditions = nullptr;
    AlarmConditionGroup_Create(conditions, &d->conditions);
  }
  d->dirty = 1;
  return 0;
}

json_t* AlarmDefinition_ToJSON(const AlarmDefinition* d) {
  if (!d) return nullptr;
  json_t* json = json_pack("{s:s, s:b, s:i, s:i, s:s, s:s, s:I, s:I, s:b, s:b, s:b, s:b, s:I}", "id", d->id, "dynamic",
                           d->dynamic, "priority", (int)d->priority, "aid", (int)d->aid, "title", d->title,
                           "description", d->description, "delay", (json_int_t)d->delay, "eval_interval",
                           (json_int_t)d->evalInterval, "state", d->state, "alarming", d->alarming, "signed",
                           d->isSigned, "blocked", d->blocked, "counter", (json_int_t)d->counter);
  if (!json || !d->conditions) return json;
  json_t* tree = AlarmConditionGroup_ToJSON(d->conditions);
  if (!tree || json_object_set_new(json, "conditions", tree) != 0) {
    json_decref(json);
    return nullptr;
  }
  return json;
}

json_t* AlarmDefinition_ToListJSON(const AlarmDefinition* d) {
  if (!d) return nullptr;
  return json_pack("{s:s, s:i, s:i, s:s, s:b, s:b, s:b, s:I}", "id", d->id, "priority", (int)d->priority, "aid",
                   (int)d->aid, "title", d->title, "alarming", d->alarming, "signed", d->isSigned, "blocked",
                   d->blocked, "counter", (json_int_t)d->counter);
}

void AlarmDefinition_Evaluate(AlarmDefinition* d, uint64_t now) {
  if (!d) return;
  if (!d->dynamic && d->conditions) d->state = (uint8_t)AlarmConditionGroup_Evaluate(d->conditions);
  if (d->alarming) {
    if (d->isSigned) {
      if (!d->state) {
        d->alarming = 0;
        d->isSigned = 0;
        d->pending = 0;
        d->dirty = 1;
      }
    } else if (!d->state) {
      d->pending = 0;
    }
  } else if (d->state) {
    if (d->blocked) {
      d->pending = 0;
    } else if (d->pending) {
      if (now >= d->pendingSince + d->delay) {
        d->alarming = 1;
        d->pending = 0;
        d->counter++;
        d->dirty = 1;
      }
    } else {
      d->pendingSince = now;
      d->pending = 1;
    }
  } else {
    d->pending = 0;
  }
  d->nextEvalTime = now + d->evalInterval;
}

void AlarmDefinition_SetState(AlarmDefinition* d, int state) {
  if (d) d->state = state ? 1 : 0;
}

int AlarmDefinition_Sign(AlarmDefinition* d) {
  if (!d) return -1;
  if (!d->alarming) return -2;
  d->isSigned = 1;
  d->counter = 0;
  d->dirty = 1;
  return 0;
}

static int s_SetFlag(AlarmDefinition* d, uint8_t AlarmDefinition::*flag, uint8_t value) {
  if (!d) return -1;
  d->*flag = value;
  d->dirty = 1;
  return 0;
}

int AlarmDefinition_Unsign(AlarmDefinition* d) { return s_SetFlag(d, &AlarmDefinition::isSigned, 0); }
int AlarmDefinition_Block(AlarmDefinition* d) { return s_SetFlag(d, &AlarmDefinition::blocked, 1); }
int AlarmDefinition_Unblock(AlarmDefinition* d) { return s_SetFlag(d, &AlarmDefinition::blocked, 0); }

void AlarmDefinition_SetDelay(AlarmDefinition* d, uint32_t ms) {
  if (d) d->delay = ms;
}

const char* AlarmDefinition_GetID(const AlarmDefinition* d) { return d ? d->id : nullptr; }
int AlarmDefinition_IsDynamic(const AlarmDefinition* d) { return d ? d->dynamic : 0; }
uint64_t AlarmDefinition_GetNextEvalTime(const AlarmDefinition* d) { return d ? d->nextEvalTime : 0; }
int AlarmDefinition_IsDirty(const AlarmDefinition* d) { return d ? d->dirty : 0; }
void AlarmDefinition_ClearDirty(AlarmDefinition* d) {
  if (d) d->dirty = 0;
}
int AlarmDefinition_IsAlarming(const AlarmDefinition* d) { return d ? d->alarming : 0; }
int AlarmDefinition_IsSigned(const AlarmDefinition* d) { return d ? d->isSigned : 0; }
int AlarmDefinition_IsBlocked(const AlarmDefinition* d) { return d ? d->blocked : 0; }
uint32_t AlarmDefinition_GetCounter(const AlarmDefinition* d) { return d ? d->counter : 0; }

uint64_t AlarmDefinition_GetRemainingDelay(const AlarmDefinition* d, uint64_t now) {
  if (!d || !d->pending) return 0;
  uint64_t due = d->pendingSince + d->delay;
  return now < due ? due - now : 0;
}
