// Hash table from text keys to values, each bucket a list of (key copy, value reference) entries.
#pragma once
#include <cstdint>

#include "support/list.h"

// What hash_put stores for a value.
enum : int {
  HASH_VALUE_POINTER = 1,  // the caller's pointer itself; not freed with the entry, hash_remove hands it back
  HASH_VALUE_STRING = 2,   // an owned copy of the value as a NUL-terminated string
  HASH_VALUE_BYTES = 3,    // an owned copy of exactly value-size bytes at the value pointer
};

// The element of every bucket list (element size 16).
struct hash_entry {
  char* key;    // owned copy
  void* value;  // see the value kinds
};
static_assert(sizeof(hash_entry) == 16, "bucket lists hold 16-byte entries");

struct hash_table {
  list* buckets = nullptr;  // bucket_count headers; element size 0 marks a bucket not in use yet
  uint64_t bucket_count = 0;
  int value_kind = 0;
  uint64_t value_size = 0;  // kind 3 only
};

// Keys are compared byte for byte (case-sensitive); callers wanting other rules normalise keys first.

// 1 and the table in *out; 0 (and *out none when out is given) for a missing out pointer, 0 buckets, an unknown
// kind, kind 3 with value size 0, or short memory.
int hash_create(uint64_t bucket_count, hash_table** out, int value_kind, uint64_t value_size);
// Frees every entry (key copies, values of kinds 2 and 3), the buckets and the table. Null is accepted.
void hash_destroy(hash_table* table);
// Stores a copy of the key with the value (replacing an entry with the same key; the new entry goes to the back of
// its bucket). 0 when table, key or value is missing, key and value are the same pointer, or memory is short.
int hash_put(hash_table* table, const char* key, const void* value);
// 1 and the stored value (kind 1: the caller's pointer; kind 2: the stored string; kind 3: the stored bytes);
// 0 and none when the key is absent.
int hash_get(const hash_table* table, const char* key, void** out_value);
// 1 when an entry was removed; for kind 1 the stored pointer is handed back through old_value (when given).
int hash_remove(hash_table* table, const char* key, void** old_value);

// Bucket of a key: the fixed index formula (signed key bytes, wrapping 64-bit arithmetic). 0 for a null key.
uint64_t hash_index(const char* key, uint64_t bucket_count);
