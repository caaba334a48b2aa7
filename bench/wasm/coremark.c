/* A CoreMark-like mix: linked-list search, reversal and merge sort, integer
   matrix work, and a byte-stream state machine, all checked with CRC-16. */
#include "kernel.h"

#define LIST 256
#define MAT 24

struct node {
  struct node* next;
  i16 value;
  i16 index;
};

static struct node g_nodes[LIST];
static i16 g_ma[MAT * MAT], g_mb[MAT * MAT];
static i32 g_mc[MAT * MAT];
static u8 g_text[512];

static u32 g_seed = 0x1234u;
static u32 rnd(void) {
  g_seed = g_seed * 1664525u + 1013904223u;
  return g_seed >> 8;
}

static struct node* list_reverse(struct node* list) {
  struct node* prev = 0;
  while (list) {
    struct node* next = list->next;
    list->next = prev;
    prev = list;
    list = next;
  }
  return prev;
}

static struct node* list_find(struct node* list, i16 value) {
  while (list && list->value != value) list = list->next;
  return list;
}

static i32 cmp_value(const struct node* a, const struct node* b) { return a->value - b->value; }
static i32 cmp_index(const struct node* a, const struct node* b) { return a->index - b->index; }

/* Bottom-up merge sort of a singly linked list. */
static struct node* list_sort(struct node* list, i32 (*cmp)(const struct node*, const struct node*)) {
  for (i32 insize = 1;; insize *= 2) {
    struct node *p = list, *tail = 0;
    list = 0;
    i32 merges = 0;
    while (p) {
      merges++;
      struct node* q = p;
      i32 psize = 0;
      for (i32 i = 0; i < insize && q; i++) {
        psize++;
        q = q->next;
      }
      i32 qsize = insize;
      while (psize > 0 || (qsize > 0 && q)) {
        struct node* e;
        if (psize == 0) {
          e = q, q = q->next, qsize--;
        } else if (qsize == 0 || !q || cmp(p, q) <= 0) {
          e = p, p = p->next, psize--;
        } else {
          e = q, q = q->next, qsize--;
        }
        if (tail)
          tail->next = e;
        else
          list = e;
        tail = e;
      }
      p = q;
    }
    tail->next = 0;
    if (merges <= 1) return list;
  }
}

static u32 bench_list(u32 crc) {
  for (i32 i = 0; i < LIST; i++) {
    g_nodes[i].value = (i16)(rnd() & 0x7FFF);
    g_nodes[i].index = (i16)i;
    g_nodes[i].next = i + 1 < LIST ? &g_nodes[i + 1] : 0;
  }
  struct node* list = &g_nodes[0];
  for (i32 r = 0; r < 8; r++) {
    i32 found = 0;
    for (i32 k = 0; k < 32; k++) {
      struct node* n = list_find(list, g_nodes[(k * 37 + r) % LIST].value);
      if (n) found += n->index;
    }
    crc = crc16(crc, (u32)found);
    list = list_reverse(list);
    crc = crc16(crc, (u32)list->value);
  }
  list = list_sort(list, cmp_value);
  for (struct node* n = list; n; n = n->next) crc = crc16(crc, (u32)n->value);
  list = list_sort(list, cmp_index);
  crc = crc16(crc, (u32)list->index);
  return crc;
}

static u32 bench_matrix(u32 crc) {
  for (i32 i = 0; i < MAT * MAT; i++) {
    g_ma[i] = (i16)(rnd() & 0xFF) - 128;
    g_mb[i] = (i16)(rnd() & 0xFF) - 128;
  }
  for (i32 i = 0; i < MAT; i++)
    for (i32 j = 0; j < MAT; j++) {
      i32 sum = 0;
      for (i32 k = 0; k < MAT; k++) sum += g_ma[i * MAT + k] * g_mb[k * MAT + j];
      g_mc[i * MAT + j] = sum;
    }
  i32 acc = 0;
  for (i32 i = 0; i < MAT * MAT; i++) {
    i32 v = g_mc[i] + g_ma[i] * 3;
    acc += v > 0 ? v >> 2 : -v;
    g_mc[i] = v ^ (i32)0x55;
  }
  return crc16(crc16(crc, (u32)acc), (u32)(acc >> 16));
}

/* Counts numbers, signed numbers, floats with exponents and invalid tokens. */
static u32 bench_state(u32 crc) {
  static const char alphabet[] = "0123456789+-.eE,x ";
  for (u32 i = 0; i < sizeof g_text; i++) g_text[i] = (u8)alphabet[rnd() % (sizeof alphabet - 1)];
  u32 counts[6] = {0, 0, 0, 0, 0, 0};
  i32 state = 0;
  for (u32 i = 0; i < sizeof g_text; i++) {
    u8 c = g_text[i];
    int digit = c >= '0' && c <= '9';
    if (c == ',' || c == ' ') {
      counts[state]++;
      state = 0;
      continue;
    }
    switch (state) {
      case 0: state = digit ? 1 : (c == '+' || c == '-') ? 2 : c == '.' ? 3 : 5; break;
      case 1: state = digit ? 1 : c == '.' ? 3 : (c == 'e' || c == 'E') ? 4 : 5; break;
      case 2: state = digit ? 1 : c == '.' ? 3 : 5; break;
      case 3: state = digit ? 3 : (c == 'e' || c == 'E') ? 4 : 5; break;
      case 4: state = digit ? 4 : (c == '+' || c == '-') ? 4 : 5; break;
      default: break;
    }
  }
  for (i32 i = 0; i < 6; i++) crc = crc16(crc, counts[i]);
  return crc;
}

int run(void) {
  u32 crc = 0;
  for (i32 r = 0; r < 4 * SCALE; r++) {
    crc = bench_list(crc);
    crc = bench_matrix(crc);
    crc = bench_state(crc);
  }
  return (int)crc;
}
