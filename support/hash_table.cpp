// Hash table from text keys to values over per-bucket lists.
#include "support/hash_table.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Stores copies of text keys with their values in an array of buckets, each a linked list of
// hash_entry records chosen by hash_index. Put, get and remove share the linear search in
// FindEntry. The table owns its key copies and, except for the pointer kind, its value copies too.
// Nothing here locks, so threads sharing a table must serialise their calls.
constexpr uint64_t kEntrySize = sizeof(hash_entry);

// Pointer values belong to the caller, so only the table's own copies are freed.
void FreeEntryData(const hash_table* table, hash_entry* entry) {
  std::free(entry->key);
  if (table->value_kind != HASH_VALUE_POINTER) std::free(entry->value);
  entry->key = nullptr;
  entry->value = nullptr;
}

// The node of the entry with this key in its bucket, or none; the entry is copied into *entry.
list_node* FindEntry(const hash_table* table, const char* key, hash_entry* entry) {
  const list* bucket = &table->buckets[hash_index(key, table->bucket_count)];
  // A bucket gets its element size at its first put; until then there is nothing to search.
  if (bucket->element_size != kEntrySize || bucket->count == 0) return nullptr;
  for (list_node* node = bucket->first; node;) {
    list_node* current = node;
    // list_next fills entry from the current node and returns the following one, hence the saved
    // current.
    node = list_next(bucket, node, entry);
    if (std::strcmp(entry->key, key) == 0) return current;
  }
  return nullptr;
}

}  // namespace

uint64_t hash_index(const char* key, uint64_t bucket_count) {
  if (!key || bucket_count == 0) return 0;
  const uint64_t n = bucket_count;
  uint64_t h = 0;
  for (uint64_t i = 0; key[i] != '\0'; ++i) {
    // The byte is signed whatever the ABI's char is, so every platform picks the same bucket.
    const uint64_t c = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(key[i])));
    const uint64_t s = (c + i) % 4;
    // Worked example for "ab" with 10 buckets: 'a' (97) gives s = 1 and h = (0 + 97 * 2 + 5) % 10
    // = 9; 'b' (98) gives s = 3 and h = (9 + 196 * 8 + 2) % 10 = 9.
    h = (h + ((i + 1) * c) * (uint64_t{1} << s) + n / (s + 1)) % n;
  }
  return h;
}

int hash_create(uint64_t bucket_count, hash_table** out, int value_kind, uint64_t value_size) {
  if (!out) return 0;
  *out = nullptr;
  // The division keeps the byte size of the bucket array from overflowing.
  if (bucket_count == 0 || bucket_count > SIZE_MAX / sizeof(list)) return 0;
  if (value_kind < HASH_VALUE_POINTER || value_kind > HASH_VALUE_BYTES) return 0;
  if (value_kind == HASH_VALUE_BYTES && value_size == 0) return 0;
  auto* table = new (std::nothrow) hash_table;
  if (!table) return 0;
  // The trailing parentheses zero the buckets, which hash_put relies on to recognise an unused
  // one.
  table->buckets = new (std::nothrow) list[bucket_count]();
  if (!table->buckets) {
    delete table;
    return 0;
  }
  table->bucket_count = bucket_count;
  table->value_kind = value_kind;
  table->value_size = value_kind == HASH_VALUE_BYTES ? value_size : 0;
  *out = table;
  return 1;
}

void hash_destroy(hash_table* table) {
  if (!table) return;
  for (uint64_t b = 0; b < table->bucket_count; ++b) {
    list* bucket = &table->buckets[b];
    hash_entry entry{};
    while (list_pop_front(bucket, &entry)) FreeEntryData(table, &entry);
    list_reset(bucket);
  }
  delete[] table->buckets;
  delete table;
}

int hash_put(hash_table* table, const char* key, const void* value) {
  // Null values are refused for the pointer kind too, so a null from hash_get means the key is
  // missing.
  if (!table || !key || !value || static_cast<const void*>(key) == value) return 0;
  list* bucket = &table->buckets[hash_index(key, table->bucket_count)];
  if (bucket->element_size == 0) list_init(bucket, kEntrySize);
  if (bucket->element_size != kEntrySize) return 0;

  hash_entry entry{};
  hash_entry existing{};
  const size_t key_len = std::strlen(key);
  entry.key = static_cast<char*>(std::malloc(key_len + 1));
  if (!entry.key) return 0;
  std::memcpy(entry.key, key, key_len + 1);
  switch (table->value_kind) {
    case HASH_VALUE_POINTER:
      entry.value = const_cast<void*>(value);
      break;
    case HASH_VALUE_STRING: {
      const size_t len = std::strlen(static_cast<const char*>(value));
      entry.value = std::malloc(len + 1);
      if (entry.value) std::memcpy(entry.value, value, len + 1);
      break;
    }
    default:
      entry.value = std::malloc(table->value_size);
      if (entry.value) std::memcpy(entry.value, value, table->value_size);
      break;
  }
  // As value is not null, an empty entry.value can only mean that malloc failed.
  if (!entry.value) {
    std::free(entry.key);
    return 0;
  }
  // The new entry goes in first, so a failure keeps the old one; the old one is then the first match.
  const bool replaces = FindEntry(table, key, &existing) != nullptr;
  if (!list_push_back(bucket, &entry)) {
    FreeEntryData(table, &entry);
    return 0;
  }
  // The new entry sits at the back, so the search meets the old one first and removes that. A
  // replaced pointer value is not handed back to the caller.
  if (replaces) hash_remove(table, key, nullptr);
  return 1;
}

int hash_get(const hash_table* table, const char* key, void** out_value) {
  if (out_value) *out_value = nullptr;
  if (!table || !key) return 0;
  hash_entry entry{};
  if (!FindEntry(table, key, &entry)) return 0;
  // This is the stored pointer, not a copy: for string and byte values it is valid only until the
  // key is replaced or removed or the table destroyed.
  if (out_value) *out_value = entry.value;
  return 1;
}

int hash_remove(hash_table* table, const char* key, void** old_value) {
  if (old_value) *old_value = nullptr;
  if (!table || !key) return 0;
  hash_entry entry{};
  list_node* node = FindEntry(table, key, &entry);
  if (!node) return 0;
  // For copied kinds *old_value stays null, because the copy is freed on the next step.
  if (old_value && table->value_kind == HASH_VALUE_POINTER) *old_value = entry.value;
  FreeEntryData(table, &entry);
  // Until this call the node still holds the freed pointers, so no search of the bucket may come
  // in between.
  list_remove(&table->buckets[hash_index(key, table->bucket_count)], node);
  return 1;
}
