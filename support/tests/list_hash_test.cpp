// Tests of the byte-element list, its file form, and the hash table built on it.
#include "support/hash_table.h"
#include "support/list.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Elem {
  int32_t id;
  char name[12];
};

Elem MakeElem(int32_t id, const char* name) {
  Elem e{};
  e.id = id;
  std::snprintf(e.name, sizeof e.name, "%s", name);
  return e;
}

std::vector<int32_t> Ids(const list* l) {
  std::vector<int32_t> ids;
  Elem e{};
  for (list_node* n = list_first(l); n;) {
    n = list_next(l, n, &e);
    ids.push_back(e.id);
  }
  return ids;
}

// A temporary file stream holding the given bytes, positioned at its start.
std::FILE* StreamOf(const std::string& bytes) {
  std::FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

std::string SavedBytes(const list* l) {
  std::FILE* f = std::tmpfile();
  EXPECT_EQ(list_save(l, f), 1);
  std::string bytes(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  return bytes;
}

TEST(List, InsertRemoveAndWalkKeepOrderAndEnds) {
  list l{};
  list_init(&l, sizeof(Elem));
  Elem a = MakeElem(1, "a"), b = MakeElem(2, "b"), c = MakeElem(3, "c"), d = MakeElem(4, "d");
  list_node* nb = list_push_back(&l, &b);
  list_push_front(&l, &a);
  list_node* nd = list_push_back(&l, &d);
  list_insert_after(&l, nb, &c);
  EXPECT_EQ(Ids(&l), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(list_count(&l), 4);

  list_remove(&l, nd);  // the last node: the header's last must move back
  Elem out{};
  ASSERT_EQ(list_peek_last(&l, &out), 1);
  EXPECT_EQ(out.id, 3);
  list_insert_before(&l, nullptr, &d);  // no node: acts as push front
  EXPECT_EQ(Ids(&l), (std::vector<int32_t>{4, 1, 2, 3}));

  // Walking backwards with list_prev visits the same nodes in reverse.
  std::vector<int32_t> back;
  for (list_node* n = list_last(&l); n;) {
    n = list_prev(&l, n, &out);
    back.push_back(out.id);
  }
  EXPECT_EQ(back, (std::vector<int32_t>{3, 2, 1, 4}));

  EXPECT_EQ(list_nth(&l, 3), list_last(&l));
  EXPECT_EQ(list_nth(&l, 4), nullptr);  // i equal to the count gives none

  ASSERT_EQ(list_pop_front(&l, &out), 1);
  EXPECT_EQ(out.id, 4);
  Elem two = MakeElem(2, "b");
  EXPECT_EQ(list_find(&l, &two, sizeof two.id, nullptr), list_nth(&l, 1));
  EXPECT_EQ(list_find(&l, &two, sizeof two.id, list_nth(&l, 1)), nullptr);  // search starts after `after`
  list_reset(&l);
  EXPECT_EQ(list_element_size(&l), 0u);
  EXPECT_TRUE(list_is_empty(&l));
}

TEST(List, EmptyListPeekAndPopFailWithoutTouchingOutput) {
  list l{};
  list_init(&l, sizeof(Elem));
  Elem out = MakeElem(77, "keep");
  EXPECT_EQ(list_peek_first(&l, &out), 0);
  EXPECT_EQ(list_peek_last(&l, &out), 0);
  EXPECT_EQ(list_pop_front(&l, &out), 0);
  EXPECT_EQ(list_pop_back(&l, &out), 0);
  EXPECT_EQ(out.id, 77);
}

TEST(List, CountStopsAt65535InsteadOfWrapping) {
  list l{};
  list_init(&l, 1);
  for (int i = 0; i < 65535; ++i) ASSERT_NE(list_push_back(&l, "x"), nullptr);
  EXPECT_EQ(list_push_back(&l, "x"), nullptr);
  EXPECT_EQ(list_insert_after(&l, list_first(&l), "x"), nullptr);
  EXPECT_EQ(list_count(&l), 65535);
  list_reset(&l);
}

TEST(List, SaveLoadRoundTripAndFileForm) {
  list l{};
  list_init(&l, sizeof(Elem));
  std::string bytes = SavedBytes(&l);
  EXPECT_EQ(bytes, std::string("\x10\0\0\0\0\0\0\0\0\0", 10));  // 0 elements: just the header (size 16)

  Elem a = MakeElem(0x01020304, "first"), b = MakeElem(-1, "second");
  list_push_back(&l, &a);
  list_push_back(&l, &b);
  bytes = SavedBytes(&l);
  ASSERT_EQ(bytes.size(), 10 + 2 * sizeof(Elem));
  EXPECT_EQ(bytes.substr(8, 2), std::string("\x02\x00", 2));
  EXPECT_EQ(bytes.substr(10, 4), "\x04\x03\x02\x01");  // little-endian on disk

  list loaded{};
  std::FILE* f = StreamOf(bytes);
  ASSERT_EQ(list_load(&loaded, f), 1);
  std::fclose(f);
  EXPECT_EQ(Ids(&loaded), (std::vector<int32_t>{0x01020304, -1}));
  Elem out{};
  list_peek_last(&loaded, &out);
  EXPECT_STREQ(out.name, "second");
  list_reset(&loaded);
  list_reset(&l);
}

TEST(List, LoadRefusesTruncatedAndCorruptFiles) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"ends inside an element", std::string("\x04\0\0\0\0\0\0\0\x02\0" "abcdef", 16)},
      {"ends inside the header", std::string("\x04\0\0\0", 4)},
      // Element size 2^40 with one element: must fail before trying to allocate a terabyte.
      {"huge element size", std::string("\0\0\0\0\0\x01\0\0\x01\0" "abcd", 14)},
      {"zero element size", std::string("\0\0\0\0\0\0\0\0\x01\0", 10)},
  };
  for (const Case& c : cases) {
    list l{};
    list_init(&l, 4);
    list_push_back(&l, "old!");
    std::FILE* f = StreamOf(c.bytes);
    EXPECT_EQ(list_load(&l, f), 0) << c.what;
    EXPECT_TRUE(list_is_empty(&l)) << c.what;
    std::fclose(f);
    list_reset(&l);
  }
}

TEST(HashTable, IndexFollowsTheSignedByteFormula) {
  // Worked by hand for N = 1000: "A" = 65 at i 0: s = 1, h = 65*2 + 500 = 630.
  EXPECT_EQ(hash_index("A", 1000), 630u);
  // A byte above 0x7f counts as negative: 0xE4 = -28, s = (-28) mod 4 = 0, h = (-28 + 1000) mod 1000 = 972.
  EXPECT_EQ(hash_index("\xE4", 1000), 972u);
  EXPECT_EQ(hash_index(nullptr, 1000), 0u);
  for (const char* key : {"SETTINGS", "@$TMP_TOPIC$@", "\xC3\xA4\xC3\xB6", "x"}) EXPECT_LT(hash_index(key, 7), 7u);
}

TEST(HashTable, PutGetReplaceRemoveForEveryValueKind) {
  hash_table* t = nullptr;
  ASSERT_EQ(hash_create(1, &t, HASH_VALUE_STRING, 0), 1);  // one bucket: every key collides
  char value[16] = "first";
  ASSERT_EQ(hash_put(t, "Key", value), 1);
  std::strcpy(value, "changed");  // kind 2 keeps its own copy
  ASSERT_EQ(hash_put(t, "key", "lower"), 1);
  ASSERT_EQ(hash_put(t, "Key", "second"), 1);  // replace
  void* got = nullptr;
  ASSERT_EQ(hash_get(t, "Key", &got), 1);
  EXPECT_STREQ(static_cast<char*>(got), "second");
  ASSERT_EQ(hash_get(t, "key", &got), 1);  // keys that differ in case are different keys
  EXPECT_STREQ(static_cast<char*>(got), "lower");
  EXPECT_EQ(t->buckets[0].count, 2);  // the replaced entry is gone, not shadowed
  EXPECT_EQ(hash_remove(t, "Key", nullptr), 1);
  EXPECT_EQ(hash_get(t, "Key", &got), 0);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(hash_remove(t, "Key", nullptr), 0);
  hash_destroy(t);

  int target = 5;
  ASSERT_EQ(hash_create(10, &t, HASH_VALUE_POINTER, 99), 1);
  EXPECT_EQ(t->value_size, 0u);
  ASSERT_EQ(hash_put(t, "p", &target), 1);
  ASSERT_EQ(hash_get(t, "p", &got), 1);
  EXPECT_EQ(got, &target);
  void* old = nullptr;
  ASSERT_EQ(hash_remove(t, "p", &old), 1);
  EXPECT_EQ(old, &target);  // kind 1 hands the caller's pointer back
  hash_destroy(t);

  const char* key = "same";
  ASSERT_EQ(hash_create(10, &t, HASH_VALUE_BYTES, sizeof(double)), 1);
  double d = 2.5;
  ASSERT_EQ(hash_put(t, "d", &d), 1);
  d = 0;
  ASSERT_EQ(hash_get(t, "d", &got), 1);
  EXPECT_EQ(*static_cast<double*>(got), 2.5);
  EXPECT_EQ(hash_put(t, key, key), 0);  // key and value the same pointer
  EXPECT_EQ(hash_put(t, nullptr, &d), 0);
  EXPECT_EQ(hash_put(t, "x", nullptr), 0);
  hash_destroy(t);
  hash_destroy(nullptr);
}

TEST(HashTable, CreateRefusesBadArguments) {
  hash_table* t = reinterpret_cast<hash_table*>(1);
  EXPECT_EQ(hash_create(0, &t, HASH_VALUE_STRING, 0), 0);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(hash_create(10, &t, HASH_VALUE_BYTES, 0), 0);
  EXPECT_EQ(hash_create(10, &t, 4, 0), 0);
  EXPECT_EQ(hash_create(10, nullptr, HASH_VALUE_STRING, 0), 0);
}

}  // namespace
