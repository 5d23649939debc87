// Default services of the log readers: plain catalogue, English texts, file times from the file system.
#include "logdata/dolvLogServices.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "lib/dolvapi/src/dolvConvert.h"
#include "logdata/filetimes.h"

// Ids 0 to 31 count as known; the device loader leaves out a format-1 file whose type fails this
// test and counts it as skipped.
bool CDolvLogServices::IsKnownModuleType(uint8_t id) const { return id < 32; }

// Each raw step is 0.1 V, so raw 125 gives 12.5.
double CDolvLogServices::ModuleRawToScaled(uint8_t, uint8_t raw) const { return raw * 12.0 / 120.0; }

// Raw 30 at capacity 120 gives 25.
double CDolvLogServices::ModuleRawToPercent(uint8_t, uint16_t capacity, uint8_t raw) const {
  // Scale from the capacity as the catalogue does (capacity x 1 / 1); the division is in doubles.
  return raw / double(capacity) * 100.0;
}

double CDolvLogServices::ModuleRawToValue(uint8_t, uint8_t raw) const { return raw * 0.05; }

std::string CDolvLogServices::GetModuleTypeName(uint16_t type) const {
  const char* name = moduleTypeName(type);
  // A null or empty catalogue name falls back to the text table; Text is virtual, so an override
  // supplies its own wording here.
  return name && *name ? std::string(name) : Text(TXT_UNKNOWN_TYPE);
}

int64_t CDolvLogServices::FileModifiedTime(const std::string& path) const { return DolvFileModifiedTime(path); }

std::string CDolvLogServices::Text(int id) const {
  switch (id) {
    case TXT_PLURAL_S: return "s";
    case TXT_MODULE_DESCRIPTION: return "%s - Type %s - String %d - Module %d";
    case TXT_COUNT_ONE_STRING: return "%s - Type %s - 1 String - %d Module%s of %d";
    case TXT_DESC_CONF_ALL: return "%s - Type %s - Configuration %d - All Strings - %d Module%s";
    case TXT_DESC_CONF_STRING: return "%s - Type %s - Configuration %d - String %d - %d Module%s";
    case TXT_READING_FILE: return "Reading file %s - press ESC to cancel loading.";
    case TXT_READY: return "Ready";
    case TXT_NO_LOGFILES: return "No logfiles found in <%s>";
    case TXT_DESC_STRING: return "%s - Type %s - String %d - %d Module%s";
    case TXT_DESC_ALL: return "%s - Type %s - All Strings - %d Module%s";
    case TXT_COUNT_STRINGS: return "%s - Type %s - %d Strings - %d Module%s of %d";
    case TXT_UNKNOWN_TYPE: return "Unknown";
    // The type is %s, not %d, because the loader passes a joined list of ids such as "3, 7".
    case TXT_SKIPPED_UNKNOWN_TYPE:
      return "%u log file(s) not loaded: module type %s is not in the module-type catalogue.";
    // An unlisted id gives an empty text, which DolvFormat turns into an empty result.
    default: return std::string();
  }
}

const CDolvLogServices& DolvDefaultLogServices() {
  // Built once on the first call and kept until program exit, so loaders and sets may hold
  // references to it.
  static const CDolvLogServices services;
  return services;
}

std::string DolvFormat(const char* format, ...) {
  if (!format) return std::string();
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy, taken before it.
  va_copy(again, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // Returns the length without the terminator; an error gives a negative value and leaves the
  // result empty.
  int n = std::vsnprintf(nullptr, 0, format, args);
  std::string out;
  if (n > 0) {
    std::vector<char> buf(size_t(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, again);
    out.assign(buf.data(), size_t(n));
  }
#pragma GCC diagnostic pop
  va_end(again);
  va_end(args);
  return out;
}
