// The program's string table, compiled in from res/strings_*.inc and the main window's res/frame_strings_*.inc.
#include "app/string_table.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "support/strutil.h"

namespace dolv {
namespace {

// Holds the English and German texts as constant arrays and serves them by id. ChooseLanguage
// works out a language from the setting or the environment, and SetLanguage puts one in force for
// the process. The LoadString and format functions without a language argument read that shared
// value on each call, look the id up and, for formats, pass the text through Substitute.
struct Entry {
  unsigned id;
  const char* text;
};

// Each DOLV_STRING line of the included files expands to one array element, so the macro must stay
// defined until both arrays are complete.
#define DOLV_STRING(id, text) {id, text},
constexpr Entry kEnglish[] = {
#include "res/strings_en.inc"
#include "res/frame_strings_en.inc"
};
constexpr Entry kGerman[] = {
#include "res/strings_de.inc"
#include "res/frame_strings_de.inc"
};
#undef DOLV_STRING

std::atomic<Language> g_language{Language::English};

template <size_t N>
const char* Find(const Entry (&table)[N], unsigned id) {
  // The search is linear and the first match wins; a second entry with the same id would never be
  // returned.
  for (const Entry& e : table)
    if (e.id == id) return e.text;
  return nullptr;
}

// Replaces the first count conversions ("%s" or "%d") in order with the given texts; "%%" stays one '%'.
std::string Substitute(const std::string& format, const std::string* args, int count) {
  std::string out;
  int used = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      const char c = format[i + 1];
      if (c == '%') {
        out += '%';
        ++i;
        continue;
      }
      // Conversions beyond the given texts are copied unchanged: "%s of %d" with the single text
      // "3" gives "3 of %d". Inserted texts are not scanned again, so a '%' inside one is
      // harmless.
      if ((c == 's' || c == 'd') && used < count) {
        out += args[used++];
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

}  // namespace

Language LanguageFromLocaleName(const std::string& name) {
  const std::string lower = qstd::StrToLower(name);
  // The third character must not be a letter: "de", "de_DE.UTF-8" and "de-AT" are German, while a
  // name starting with "den" is not.
  if (lower.size() >= 2 && lower.compare(0, 2, "de") == 0 &&
      (lower.size() == 2 || !std::isalpha(static_cast<unsigned char>(lower[2]))))
    return Language::German;
  return Language::English;
}

Language ChooseLanguage(const std::string& setting) {
  const std::string s = qstd::StrToLower(qstd::StrTrim(setting));
  if (s == "de") return Language::German;
  if (s == "en") return Language::English;
  // The messages category decides, read from the environment on every call: Qt's system locale is fixed
  // at its first use and names the numeric category.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first variable that is set and not empty decides alone. With LC_ALL=C and LANG=de_DE the
    // result is English, as LANG is never reached.
    if (value && *value) return LanguageFromLocaleName(value);
  }
  return Language::English;
}

void SetLanguage(Language language) { g_language.store(language); }
Language CurrentLanguage() { return g_language.load(); }

std::string LoadString(unsigned id, Language language) {
  // An id missing from the German table gives an empty text; there is no fallback to the English
  // one.
  const char* text = language == Language::German ? Find(kGerman, id) : Find(kEnglish, id);
  return text ? std::string(text) : std::string();
}

std::string LoadString(unsigned id) { return LoadString(id, CurrentLanguage()); }

std::string FormatString(unsigned id, const std::string& arg) { return Substitute(LoadString(id), &arg, 1); }

std::string FormatString(unsigned id, const std::string& arg1, const std::string& arg2) {
  const std::string args[2] = {arg1, arg2};
  return Substitute(LoadString(id), args, 2);
}

std::string FormatStringArgs(unsigned id, const std::vector<std::string>& args) {
  return Substitute(LoadString(id), args.data(), int(args.size()));
}

std::vector<unsigned> StringIds(Language language) {
  std::vector<unsigned> ids;
  if (language == Language::German)
    for (const Entry& e : kGerman) ids.push_back(e.id);
  else
    for (const Entry& e : kEnglish) ids.push_back(e.id);
  // The arrays stand in the order of the included files; sorting makes the lists of both languages
  // comparable. Duplicate ids are kept.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace dolv
