// Doubly linked list of fixed-size byte elements, copied in and out by value, with a small file form.
#pragma once
#include <cstdint>
#include <cstdio>

// One node: the element block is element-size bytes, zero-filled when the node is made, owned by the node.
struct list_node {
  list_node* next = nullptr;
  list_node* prev = nullptr;
  unsigned char* data = nullptr;
};

// The list header. A header with element size 0 is "not in use" (the hash table relies on that).
// Value-initialise it (list l{}) or call list_init before use; release the nodes with list_reset or list_clear.
struct list {
  uint16_t count = 0;  // the file form has the same width, so a list never holds more than 65535 elements
  list_node* first = nullptr;
  list_node* last = nullptr;
  uint64_t element_size = 0;
};

// Every function takes the list header first and refuses a null header (0 or none).
// "Copy out" means: copy element-size bytes into the caller's buffer.

// Count 0, no nodes, element size set. The header must not hold nodes (they would leak).
void list_init(list* l, uint64_t element_size);
// list_clear, then element size 0.
void list_reset(list* l);
// Frees every node; the element size is kept.
void list_clear(list* l);

uint16_t list_count(const list* l);
uint64_t list_element_size(const list* l);
int list_is_empty(const list* l);
list_node* list_first(const list* l);
list_node* list_last(const list* l);

// Copy out the first / last element. 0 (out untouched) when the list is empty.
int list_peek_first(const list* l, void* out);
int list_peek_last(const list* l, void* out);

// Make a node, copy element-size bytes from data (zeros when data is null) and link it.
// None when memory is short, the element size is 0, or the list already holds 65535 elements.
list_node* list_push_front(list* l, const void* data);
list_node* list_push_back(list* l, const void* data);
// Next to a node; with no node they act as push front / push back.
list_node* list_insert_before(list* l, list_node* node, const void* data);
list_node* list_insert_after(list* l, list_node* node, const void* data);

// Copy out (when out is given) and remove the first / last element. 0 when the list is empty.
int list_pop_front(list* l, void* out);
int list_pop_back(list* l, void* out);
// Unlinks and frees one node of this list; 0 for a null node.
int list_remove(list* l, list_node* node);

// The walking idiom: copy out the node's element and return the next / previous node (none at the end).
list_node* list_next(const list* l, list_node* node, void* out);
list_node* list_prev(const list* l, list_node* node, void* out);
// Copy a node's element out / overwrite it.
int list_get(const list* l, const list_node* node, void* out);
int list_set(list* l, list_node* node, const void* data);

// First node after `after` (or from the first node when after is null) whose element begins with the n key bytes.
list_node* list_find(const list* l, const void* key, uint64_t n, list_node* after);
// First node after `after` for which compare(arg, element) returns 0.
list_node* list_find_if(const list* l, const void* arg, int (*compare)(const void* arg, const void* element),
                        list_node* after);
// Node i counted from 0; none when i >= count.
list_node* list_nth(const list* l, uint32_t i);

// File form, little-endian: u64 element size, u16 count, then count elements of element size bytes each.
// list_save: 1, or 0 at the first incomplete write.
int list_save(const list* l, std::FILE* file);
// Replaces the list's content with what the stream holds at its position. 0 (list left empty) for a short or
// inconsistent file; an element size that the rest of the file cannot hold is refused before any allocation.
int list_load(list* l, std::FILE* file);
