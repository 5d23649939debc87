// Rows of a log set: one module's sample, one string's currents, a timestamped row and the time-ordered row list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <list>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/dolvapi/src/dolvRecords.h"
#include "logdata/dolvRowPool.h"

// Marks of a missing value: a double of 4294967295.0, a bypass byte of 255.
inline constexpr double DOLV_MISSING = 4294967295.0;
inline constexpr uint8_t DOLV_MISSING_BYPASS = 255;

// Values of one module in one row. Same 40 bytes as the device library's moduleVALUES so a decoded record is
// copied whole.
struct CDolvSample {
  double temperature;  // degrees Celsius, or Fahrenheit when the reader converts
  double voltage;      // V
  double impedance;    // module impedance
  uint8_t reserved1[4];
  uint16_t alarm;      // format 2: the module's alarm bits; format 1: 0
  uint8_t bypass;      // equalising value
  uint8_t reserved2[9];

  // All values missing; what a module that does not decode gets, so later modules keep their places.
  static CDolvSample Missing() {
    CDolvSample s{};
    s.temperature = s.voltage = s.impedance = DOLV_MISSING;
    s.bypass = DOLV_MISSING_BYPASS;
    return s;
  }
  static CDolvSample FromValues(const moduleVALUES& v) {
    CDolvSample s;
    std::memcpy(&s, &v, sizeof s);
    return s;
  }
};
static_assert(sizeof(CDolvSample) == sizeof(moduleVALUES));
static_assert(std::is_trivially_copyable_v<CDolvSample>);
static_assert(offsetof(CDolvSample, temperature) == offsetof(moduleVALUES, temp));
static_assert(offsetof(CDolvSample, voltage) == offsetof(moduleVALUES, volt));
static_assert(offsetof(CDolvSample, impedance) == offsetof(moduleVALUES, impc));
static_assert(offsetof(CDolvSample, alarm) == offsetof(moduleVALUES, alarm));
static_assert(offsetof(CDolvSample, bypass) == offsetof(moduleVALUES, byps));

// Currents of one string in amperes. A value whose integer part is -1 counts as no value.
struct CDolvCurrent {
  double current;
  double acCurrent;

  static CDolvCurrent Missing() { return CDolvCurrent{-1.0, -1.0}; }
  static bool IsValue(double a) { return static_cast<int64_t>(a) != -1; }
};

// Bit of the row flags that marks rows logged during a discharge.
inline constexpr uint32_t DOLV_ROW_DISCHARGE = 0x08;

// The values of one row; their memory comes from the row pool (large installations), a reading thread's arena, or
// the heap. New values made without a value (resize(n), a count given to the constructor) are left unset, for the
// readers that fill every one right after: give a value (resize(n, v), assign) wherever it matters.
template <class V>
using TDolvValues = std::vector<V, DolvRowAllocator<V>>;
using CDolvSampleVector = TDolvValues<CDolvSample>;
using CDolvCurrentVector = TDolvValues<CDolvCurrent>;

template <class V>
struct TDolvRow {
  int64_t time = 0;    // seconds since 1970
  uint32_t flags = 0;  // format 1: record flags; format 2: the chunk's state word
  TDolvValues<V> values;

  bool IsDischarge() const { return (flags & DOLV_ROW_DISCHARGE) != 0; }
};

using CDolvRecord = TDolvRow<CDolvSample>;          // a sample row: one entry per module
using CDolvCurrentRecord = TDolvRow<CDolvCurrent>;  // a current row: one entry per string

// Rows ascending by time; a row goes behind every row of the same or an earlier time, so equal times keep
// the order they were read in. Files arrive in any order: the ends are checked first and the search starts
// at the row inserted last, so the rows of one file cost constant time each whatever the file order.
template <class V>
class TDolvRowList {
 public:
  using Row = TDolvRow<V>;
  using List = std::list<Row, DolvRowAllocator<Row>>;  // nodes from the reading thread's arena
  using iterator = typename List::iterator;
  using const_iterator = typename List::const_iterator;

  iterator InsertByTime(Row&& row) {
    const int64_t t = row.time;
    if (t < m_markMin) m_markMin = t;
    iterator at;
    if (m_rows.empty() || t >= m_rows.back().time) {
      at = m_rows.end();
    } else if (t < m_rows.front().time) {
      at = m_rows.begin();
    } else {
      // Here front <= t < back: the position exists strictly inside the list.
      at = m_hint == m_rows.end() ? std::prev(m_rows.end()) : m_hint;
      if (at->time <= t) {
        while (at != m_rows.end() && at->time <= t) ++at;
      } else {
        while (at != m_rows.begin() && std::prev(at)->time > t) --at;
      }
    }
    m_hint = m_rows.insert(at, std::move(row));
    return m_hint;
  }

  // Moves rows given in any order in, each placed as InsertByTime called for them in turn would place it. They
  // are sorted first (stably, so rows of equal times keep their order) and then placed walking forward, so a
  // file of garbled times costs n log n steps, not n squared. No row is copied.
  void InsertAllByTime(List&& rows) {
    auto earlier = [](const Row& a, const Row& b) { return a.time < b.time; };
    if (!std::is_sorted(rows.begin(), rows.end(), earlier)) rows.sort(earlier);
    while (!rows.empty()) {
      auto node = rows.begin();
      const int64_t t = node->time;
      if (t < m_markMin) m_markMin = t;
      iterator at;
      if (m_rows.empty() || t >= m_rows.back().time) {
        // Everything from here on goes behind the last row: moved in one step.
        m_rows.splice(m_rows.end(), rows);
        m_hint = std::prev(m_rows.end());
        break;
      } else if (t < m_rows.front().time) {
        at = m_rows.begin();
      } else {
        at = m_hint == m_rows.end() ? std::prev(m_rows.end()) : m_hint;
        if (at->time <= t) {
          while (at != m_rows.end() && at->time <= t) ++at;
        } else {
          while (at != m_rows.begin() && std::prev(at)->time > t) --at;
        }
      }
      m_rows.splice(at, rows, node);
      m_hint = node;
    }
  }

  // Moves every row of another list in, each placed as InsertByTime would place it (rows read on another
  // thread join the set as if they had been read here).
  void Merge(TDolvRowList&& other) {
    InsertAllByTime(std::move(other.m_rows));
    other.clear();
  }

  // Inserts before a given row without the time search (hold rows, which are placed by their own rule).
  iterator InsertBefore(iterator at, Row&& row) { return m_rows.insert(at, std::move(row)); }

  // Earliest time inserted since the last ResetMark (the int64 maximum when none).
  int64_t MarkMin() const { return m_markMin; }
  void ResetMark() { m_markMin = std::numeric_limits<int64_t>::max(); }

  void clear() {
    m_rows.clear();
    m_hint = m_rows.end();
    ResetMark();
  }
  bool empty() const { return m_rows.empty(); }
  size_t size() const { return m_rows.size(); }
  iterator begin() { return m_rows.begin(); }
  iterator end() { return m_rows.end(); }
  const_iterator begin() const { return m_rows.begin(); }
  const_iterator end() const { return m_rows.end(); }
  Row& front() { return m_rows.front(); }
  Row& back() { return m_rows.back(); }
  const Row& front() const { return m_rows.front(); }
  const Row& back() const { return m_rows.back(); }
  const List& rows() const { return m_rows; }

  TDolvRowList() = default;
  TDolvRowList(const TDolvRowList&) = delete;
  TDolvRowList& operator=(const TDolvRowList&) = delete;
  // Moving keeps the rows where they are; only the search start is forgotten.
  TDolvRowList(TDolvRowList&& o) noexcept : m_rows(std::move(o.m_rows)), m_markMin(o.m_markMin) { o.clear(); }
  TDolvRowList& operator=(TDolvRowList&& o) noexcept {
    if (this != &o) {
      m_rows = std::move(o.m_rows);
      m_hint = m_rows.end();
      m_markMin = o.m_markMin;
      o.clear();
    }
    return *this;
  }

 private:
  List m_rows;
  iterator m_hint = m_rows.end();
  int64_t m_markMin = std::numeric_limits<int64_t>::max();
};

using CDolvSampleRows = TDolvRowList<CDolvSample>;
using CDolvCurrentRows = TDolvRowList<CDolvCurrent>;
