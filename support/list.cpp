// Doubly linked list of fixed-size byte elements.
#include "support/list.h"

#include <cstring>
#include <new>
#include <sys/stat.h>

namespace {

// Link raises the count without a test of its own, so MakeNode's check against this limit is what
// keeps the 16-bit count from wrapping to 0 while nodes are still linked.
constexpr uint16_t kMaxCount = 0xFFFF;

// Without a seekable stream the remaining length is unknown; no element of a saved list is anywhere near this.
constexpr uint64_t kMaxElementSizeUnseekable = 64ull << 20;

// Builds a node that is not yet linked, so on any failure the list is unchanged and callers link
// only a non-null result.
list_node* MakeNode(const list* l, const void* data) {
  if (l->element_size == 0 || l->count >= kMaxCount) return nullptr;
  // Where size_t is narrower than 64 bits, a larger size would be cut short in the allocation and
  // the copy.
  if (l->element_size > SIZE_MAX) return nullptr;
  auto* node = new (std::nothrow) list_node;
  if (!node) return nullptr;
  // The trailing parentheses zero the bytes; an element pushed with null data relies on that.
  node->data = new (std::nothrow) unsigned char[l->element_size]();
  if (!node->data) {
    delete node;
    return nullptr;
  }
  if (data) std::memcpy(node->data, data, l->element_size);
  return node;
}

// Touches neither the neighbours nor the count: the caller unlinks the node or resets the header.
void FreeNode(list_node* node) {
  delete[] node->data;
  delete node;
}

// Links a fresh node between prev and next (either may be none).
void Link(list* l, list_node* node, list_node* prev, list_node* next) {
  node->prev = prev;
  node->next = next;
  // On a side without a neighbour the header's end pointer is set instead, so the first node of an
  // empty list becomes both first and last.
  if (prev) prev->next = node; else l->first = node;
  if (next) next->prev = node; else l->last = node;
  ++l->count;
}

// Shifts make the byte order independent of the machine: 0x0102 is stored as 02 01 followed by six
// zeros.
void PutU64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint64_t GetU64(const unsigned char* p) {
  uint64_t v = 0;
  // The cast must come before the shift, since a byte promotes only to int and shifts reach 56
  // bits.
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// Bytes left in the stream from its position, or -1 when that cannot be told.
int64_t RemainingBytes(std::FILE* file) {
  struct stat st {};
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  // ftell gives the stream's logical position, which accounts for bytes already buffered by stdio;
  // the descriptor's own offset may be further on.
  long pos = std::ftell(file);
  if (pos < 0) return -1;
  // A position past the end gives 0, because a negative result would read as "unknown".
  return st.st_size > pos ? st.st_size - pos : 0;
}

}  // namespace

void list_init(list* l, uint64_t element_size) {
  if (!l) return;
  l->count = 0;
  l->first = l->last = nullptr;
  l->element_size = element_size;
}

void list_clear(list* l) {
  if (!l) return;
  list_node* node = l->first;
  while (node) {
    // Read before the node is freed, as the link goes with it.
    list_node* next = node->next;
    FreeNode(node);
    node = next;
  }
  l->first = l->last = nullptr;
  l->count = 0;
}

void list_reset(list* l) {
  if (!l) return;
  list_clear(l);
  l->element_size = 0;
}

uint16_t list_count(const list* l) { return l ? l->count : 0; }
uint64_t list_element_size(const list* l) { return l ? l->element_size : 0; }
int list_is_empty(const list* l) { return !l || l->count == 0; }
list_node* list_first(const list* l) { return l ? l->first : nullptr; }
list_node* list_last(const list* l) { return l ? l->last : nullptr; }

int list_peek_first(const list* l, void* out) { return l ? list_get(l, l->first, out) : 0; }
int list_peek_last(const list* l, void* out) { return l ? list_get(l, l->last, out) : 0; }

list_node* list_push_front(list* l, const void* data) {
  if (!l) return nullptr;
  list_node* node = MakeNode(l, data);
  if (node) Link(l, node, nullptr, l->first);
  return node;
}

list_node* list_push_back(list* l, const void* data) {
  if (!l) return nullptr;
  list_node* node = MakeNode(l, data);
  if (node) Link(l, node, l->last, nullptr);
  return node;
}

list_node* list_insert_before(list* l, list_node* at, const void* data) {
  if (!l) return nullptr;
  if (!at) return list_push_front(l, data);
  list_node* node = MakeNode(l, data);
  // When the given node is the first, its prev is null and Link moves the list's first pointer to
  // the new node.
  if (node) Link(l, node, at->prev, at);
  return node;
}

list_node* list_insert_after(list* l, list_node* at, const void* data) {
  if (!l) return nullptr;
  if (!at) return list_push_back(l, data);
  list_node* node = MakeNode(l, data);
  if (node) Link(l, node, at, at->next);
  return node;
}

// The node must belong to this list, since the header's ends and count are adjusted on that
// assumption.
int list_remove(list* l, list_node* node) {
  if (!l || !node) return 0;
  if (node->prev) node->prev->next = node->next; else l->first = node->next;
  if (node->next) node->next->prev = node->prev; else l->last = node->prev;
  FreeNode(node);
  --l->count;
  return 1;
}

int list_pop_front(list* l, void* out) {
  if (!l || !l->first) return 0;
  // The copy has to precede the removal, which frees the element's bytes.
  if (out) std::memcpy(out, l->first->data, l->element_size);
  return list_remove(l, l->first);
}

int list_pop_back(list* l, void* out) {
  if (!l || !l->last) return 0;
  if (out) std::memcpy(out, l->last->data, l->element_size);
  return list_remove(l, l->last);
}

list_node* list_next(const list* l, list_node* node, void* out) {
  if (!l || !node) return nullptr;
  if (out) std::memcpy(out, node->data, l->element_size);
  return node->next;
}

list_node* list_prev(const list* l, list_node* node, void* out) {
  if (!l || !node) return nullptr;
  if (out) std::memcpy(out, node->data, l->element_size);
  return node->prev;
}

int list_get(const list* l, const list_node* node, void* out) {
  if (!l || !node || !out) return 0;
  std::memcpy(out, node->data, l->element_size);
  return 1;
}

int list_set(list* l, list_node* node, const void* data) {
  if (!l || !node || !data) return 0;
  std::memcpy(node->data, data, l->element_size);
  return 1;
}

list_node* list_find(const list* l, const void* key, uint64_t n, list_node* after) {
  // A key longer than the element is refused because memcmp would read past the element's block.
  // With n 0 a null key is allowed and the first node looked at matches.
  if (!l || (!key && n > 0) || n > l->element_size) return nullptr;
  // Passing the previous hit as the starting node continues the search behind it, which walks
  // through all matches.
  for (list_node* node = after ? after->next : l->first; node; node = node->next) {
    if (n == 0 || std::memcmp(node->data, key, n) == 0) return node;
  }
  return nullptr;
}

list_node* list_find_if(const list* l, const void* arg, int (*compare)(const void*, const void*),
                        list_node* after) {
  if (!l || !compare) return nullptr;
  for (list_node* node = after ? after->next : l->first; node; node = node->next) {
    if (compare(arg, node->data) == 0) return node;
  }
  return nullptr;
}

list_node* list_nth(const list* l, uint32_t i) {
  if (!l || i >= l->count) return nullptr;
  list_node* node = l->first;
  while (i-- > 0) node = node->next;
  return node;
}

int list_save(const list* l, std::FILE* file) {
  if (!l || !file) return 0;
  unsigned char header[10];
  PutU64(header, l->element_size);
  // The count goes low byte first: 300 (0x012C) is written as 2C 01.
  header[8] = static_cast<unsigned char>(l->count & 0xFF);
  header[9] = static_cast<unsigned char>(l->count >> 8);
  if (std::fwrite(header, 1, sizeof header, file) != sizeof header) return 0;
  for (const list_node* node = l->first; node; node = node->next) {
    if (std::fwrite(node->data, 1, l->element_size, file) != l->element_size) return 0;
  }
  return 1;
}

int list_load(list* l, std::FILE* file) {
  if (!l || !file) return 0;
  // Old nodes are released before anything is read, so a failed load does not bring the former
  // content back.
  list_reset(l);
  unsigned char header[10];
  if (std::fread(header, 1, sizeof header, file) != sizeof header) return 0;
  const uint64_t element_size = GetU64(header);
  const uint16_t count = static_cast<uint16_t>(header[8] | (header[9] << 8));
  if (count > 0) {
    // A corrupt size must not turn into a huge allocation: the elements have to be in the file.
    if (element_size == 0) return 0;
    // Measured after the header was read, so it covers only bytes that can belong to elements.
    const int64_t remaining = RemainingBytes(file);
    // Dividing avoids the overflow that size times count could produce. With 100 bytes left and 3
    // elements the limit is 33: size 33 needs 99 bytes and passes, size 34 would need 102 and is
    // refused.
    const uint64_t limit = remaining < 0 ? kMaxElementSizeUnseekable : static_cast<uint64_t>(remaining) / count;
    if (element_size > limit) return 0;
  }
  list_init(l, element_size);
  for (uint16_t i = 0; i < count; ++i) {
    // The zero-filled node is linked first and then read into directly, without a temporary
    // buffer.
    list_node* node = list_push_back(l, nullptr);
    if (!node || std::fread(node->data, 1, element_size, file) != element_size) {
      // Drops the elements read so far, including the partly filled one; the element size from the
      // file stays in the header.
      list_clear(l);
      return 0;
    }
  }
  return 1;
}
