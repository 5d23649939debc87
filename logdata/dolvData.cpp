// Log set: opening on the first file, adding files, times, descriptions, smoothing of discharge steps.
#include "logdata/dolvData.h"

#include <strings.h>
#include <unistd.h>

#include "support/xdbg.h"

CDolvData::~CDolvData() { Clear(); }

// Drops rows, file list, header and hold state together. The hold state has to go with the rows:
// its held times name triggers already served, and left behind they would keep hold rows out of
// the next set at the same times.
void CDolvData::Clear() {
  validCurrents = validACCurrents = 0;
  m_files.clear();
  m_samples.clear();
  m_currents.clear();
  m_header.Reset();
  m_hold = CDolvHoldState{};
  firstSampleTime = lastSampleTime = 0;
  firstCurrentTime = lastCurrentTime = 0;
}

// Reads only what describes the set; the file's rows come in later through AddFile. An empty path
// succeeds but leaves no reader, so AddFile and AddRows then return 0.
bool CDolvData::Open(const std::string& path) {
  Clear();
  if (path.empty()) return true;
  // The header and current information only: read from the disk, not the whole file.
  const CDolvFile file{path};
  if (!m_header.CreateReader(file, *m_services)) return false;
  XDbgInfo("DOLVREADER allocated\n");
  bool ok = m_header.reader->ReadHeader(file, m_header);
  if (ok) {
    m_header.version = m_header.reader->version;
    // From here on the format 2 reader refuses the rows of a file whose module count differs, so
    // all its rows match the header.
    m_header.reader->SetExpectedModules(m_header.modules);
  }
  // The result is ignored on purpose: a file without string currents still opens, and only the
  // header decides the return value.
  m_header.reader->ReadCurrentInfo(file, m_header.currentFormat);
  return ok;
}

// The other set must not be this one, since Clear resets the header before it is copied.
void CDolvData::OpenLike(const CDolvData& other) {
  Clear();
  m_header = other.m_header.Copy();
}

// The age check is made only here; the overload taking a CDolvFile leaves it to its caller. The
// buffer outlives the reading of the rows.
CDolvFileRows CDolvFileRows::Read(CDolvReader& reader, int32_t timeBias, const std::string& path) {
  if (path.empty() || IsFileTooOld(path, reader.Services())) return CDolvFileRows{};
  CDolvFileBuffer buffer;
  return Read(reader, timeBias, buffer.Load(path));
}

// Touches no set, only the reader and the returned rows. Currents are not tried when the file gave
// no sample rows.
CDolvFileRows CDolvFileRows::Read(CDolvReader& reader, int32_t timeBias, const CDolvFile& file) {
  CDolvFileRows r;
  r.sampleCount = reader.ReadRecords(timeBias, file, r.samples);
  if (r.sampleCount) r.currentCount = reader.ReadCurrents(timeBias, file, r.currents, r.counters);
  return r;
}

uint32_t CDolvData::AddFile(int32_t timeBias, const std::string& path) {
  if (!m_header.reader) return 0;
  return AddRows(path, CDolvFileRows::Read(*m_header.reader, timeBias, path));
}

uint32_t CDolvData::AddRows(const std::string& path, CDolvFileRows&& rows) {
  if (!m_header.reader) return 0;
  // Both marks are reset before merging, so that afterwards they cover this file's rows alone;
  // InsertHoldCurrents starts its search for triggers from them.
  m_samples.ResetMark();
  m_currents.ResetMark();
  m_samples.Merge(std::move(rows.samples));
  m_currents.Merge(std::move(rows.currents));
  validCurrents += rows.counters[0];
  validACCurrents += rows.counters[1];
  if (rows.sampleCount && rows.currentCount)
    m_header.reader->InsertHoldCurrents(m_samples, m_currents, m_header.strings, &m_hold);
  // Listed even when the file brought no rows, so HasFile finds it and DeleteFiles removes it too.
  m_files.push_back(path);
  // Counts the current rows read, without inserted hold rows. 0 can also mean that samples were
  // merged but no currents came.
  return rows.sampleCount ? rows.currentCount : 0;
}

// 0 selects samples, 1 currents; an empty list or another selector gives 0. Relies on the rows
// being in time order.
int64_t CDolvData::GetFirstTime(int which) const {
  if (which == 0) return m_samples.empty() ? 0 : m_samples.front().time;
  if (which == 1) return m_currents.empty() ? 0 : m_currents.front().time;
  return 0;
}

int64_t CDolvData::GetLastTime(int which) const {
  if (which == 0) return m_samples.empty() ? 0 : m_samples.back().time;
  if (which == 1) return m_currents.empty() ? 0 : m_currents.back().time;
  return 0;
}

// A snapshot: AddRows does not refresh these fields, so call this again after adding files.
void CDolvData::CacheTimes() {
  firstSampleTime = GetFirstTime(0);
  lastSampleTime = GetLastTime(0);
  firstCurrentTime = GetFirstTime(1);
  lastCurrentTime = GetLastTime(1);
}

std::string CDolvData::GetTypeName() const {
  if (m_header.version == 1) return "DOLV";
  if (m_header.version == 129) return "KERV";
  return "DOLV 2";
}

// String and column are zero-based and shown plus one; -1 stands for all. With 12 modules in 3
// strings, a string's text reports 4.
std::string CDolvData::GetDescription(int s, int c) const {
  const CDolvLogServices& sv = *m_services;
  std::string type = GetTypeName(), mtype = sv.GetModuleTypeName(m_header.moduleType);
  const int m = m_header.modules;
  // A set always has strings; an empty one must still not divide by zero.
  const int perString = m_header.strings ? m / m_header.strings : 0;
  auto suffix = [&](int n) { return n >= 2 ? sv.Text(TXT_PLURAL_S) : std::string(); };
  if (s == -1 && c == -1)
    return DolvFormat(sv.Text(TXT_DESC_ALL).c_str(), type.c_str(), mtype.c_str(), m, suffix(m).c_str());
  if (s == -1)
    return DolvFormat(sv.Text(TXT_DESC_CONF_ALL).c_str(), type.c_str(), mtype.c_str(), c + 1, m, suffix(m).c_str());
  if (c == -1)
    return DolvFormat(sv.Text(TXT_DESC_STRING).c_str(), type.c_str(), mtype.c_str(), s + 1, perString,
                      suffix(perString).c_str());
  return DolvFormat(sv.Text(TXT_DESC_CONF_STRING).c_str(), type.c_str(), mtype.c_str(), c + 1, s + 1, perString,
                    suffix(perString).c_str());
}

// Unlike in GetDescription, both numbers are printed as passed, without adding one.
std::string CDolvData::GetModuleDescription(int stringNumber, int moduleNumber) const {
  std::string type = GetTypeName(), mtype = m_services->GetModuleTypeName(m_header.moduleType);
  return DolvFormat(m_services->Text(TXT_MODULE_DESCRIPTION).c_str(), type.c_str(), mtype.c_str(), stringNumber,
                    moduleNumber);
}

// The plural follows the shown count, not the module count.
std::string CDolvData::GetCountDescription(int shown) const {
  const CDolvLogServices& sv = *m_services;
  std::string type = GetTypeName(), mtype = sv.GetModuleTypeName(m_header.moduleType);
  std::string suffix = shown >= 2 ? sv.Text(TXT_PLURAL_S) : std::string();
  if (m_header.strings < 2)
    return DolvFormat(sv.Text(TXT_COUNT_ONE_STRING).c_str(), type.c_str(), mtype.c_str(), shown, suffix.c_str(),
                      int(m_header.modules));
  return DolvFormat(sv.Text(TXT_COUNT_STRINGS).c_str(), type.c_str(), mtype.c_str(), int(m_header.strings), shown,
                    suffix.c_str(), int(m_header.modules));
}

// Turns voltage plateaus inside each discharge run into straight ramps, module by module and in
// place. False only when the setting is off.
bool CDolvData::SmoothSteps() {
  if (!m_services->Interpolate()) return false;
  if (m_samples.empty()) return true;
  const int64_t a = m_samples.front().time, b = m_samples.back().time;
  const auto last = std::prev(m_samples.end());
  for (auto f = m_samples.begin(); f != m_samples.end();) {
    if (!f->IsDischarge() || f == last) {
      ++f;
      continue;
    }
    auto l = f;
    while (std::next(l) != last && std::next(l)->IsDischarge()) ++l;
    // E: the first unflagged row after the run, or the last row when the run reaches it.
    auto e = std::next(l);
    // A run whose first and last rows share one time, such as a single row, has nothing to ramp.
    bool skip = f->time < a || l->time > b || f->time == l->time || m_header.modules == 0;
    for (size_t i = 0; !skip && i < m_header.modules; ++i) {
      constexpr double kNone = -999.0;
      double v = kNone;
      auto p = f;
      int n = 0;
      for (auto r = f; r != e; ++r) {
        if (i >= r->values.size()) break;
        double w = r->values[i].voltage;
        // A missing value ends the plateau; it is neither a ramp end nor changed.
        if (w == DOLV_MISSING) {
          v = kNone;
          continue;
        }
        if (v == kNone) {
          p = r;
          v = w;
          n = 0;
          continue;
        }
        ++n;
        if (w == v) continue;
        int k = 1;
        // Spreads the step evenly by row, not by time, over the rows strictly between the
        // plateau's start and the new value. Example: 2.10, 2.10, 2.10, 2.04 has n = 3 and becomes
        // 2.10, 2.08, 2.06, 2.04. A plateau with no later change stays flat.
        for (auto q = std::next(p); q != r; ++q, ++k) q->values[i].voltage = v + (w - v) * k / n;
        p = r;
        v = w;
        n = 0;
      }
    }
    f = std::next(l);
  }
  return true;
}

// Compares base names only, ignoring case, so files of the same name in different folders count as
// one.
bool CDolvData::HasFile(const std::string& name) const {
  for (const std::string& p : m_files) {
    size_t cut = p.find_last_of("/\\");
    std::string base = cut == std::string::npos ? p : p.substr(cut + 1);
    if (strcasecmp(base.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

// Removes the files from disk but keeps the list and the rows; a failed removal is merely not
// counted.
unsigned CDolvData::DeleteFiles() const {
  unsigned n = 0;
  for (const std::string& p : m_files) {
    XDbgInfo("deleting <%s>\n", p.c_str());
    if (::unlink(p.c_str()) == 0) ++n;
  }
  return n;
}

// Steps back one row from an unflagged row, wrapping from the first to the last; from a flagged
// row it goes forward to the end of its run. With rows 0 to 5 and 2 to 4 flagged, 3 gives 4, 5
// gives 4, and 0 gives 5.
CDolvSampleRows::const_iterator CDolvData::SkipFlaggedRows(CDolvSampleRows::const_iterator row) const {
  if (m_samples.empty()) return m_samples.end();
  const auto last = std::prev(m_samples.end());
  if (row == m_samples.end()) return last;
  if (!row->IsDischarge()) return row == m_samples.begin() ? last : std::prev(row);
  auto r = row;
  while (r != m_samples.end() && r->IsDischarge()) ++r;
  if (r == m_samples.end()) return last;
  return std::prev(r);
}
