// The main window's own texts, compiled in from res/frame_strings_en.inc and res/frame_strings_de.inc.
#include "app/frame_strings.h"

#include <algorithm>
#include <vector>

namespace dolv {
namespace {

// Looks up user-visible texts by id and language. Text asks the program's string table first and
// then one of two arrays built at compile time; QText and TextF build on it, so they share its
// order and its empty result for an unknown id.
struct Entry {
  unsigned id;
  const char* text;
};

// Each DOLV_STRING line of the included files becomes one array element, so the same macro serves
// both languages.
#define DOLV_STRING(id, text) {id, text},
constexpr Entry kEnglish[] = {
#include "res/frame_strings_en.inc"
};
constexpr Entry kGerman[] = {
#include "res/frame_strings_de.inc"
};
#undef DOLV_STRING

// N is deduced from the array, so tables of different lengths work. The first match wins if an id
// occurs twice.
template <size_t N>
const char* Find(const Entry (&table)[N], unsigned id) {
  for (const Entry& e : table)
    if (e.id == id) return e.text;
  return nullptr;
}

}  // namespace

std::string Text(unsigned id, Language language) {
  std::string s = LoadString(id, language);
  // An empty text counts as absent here, and an id held by both tables takes the program's. A text
  // lacking in German does not fall back to the English array.
  if (!s.empty()) return s;
  const char* t = language == Language::German ? Find(kGerman, id) : Find(kEnglish, id);
  return t ? std::string(t) : std::string();
}

std::string Text(unsigned id) { return Text(id, CurrentLanguage()); }

QString QText(unsigned id) { return QString::fromStdString(Text(id)); }

std::string TextF(unsigned id, const std::string& arg) {
  const std::string format = Text(id);
  std::string out;
  bool used = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      const char c = format[i + 1];
      if (c == '%') {
        out += '%';
        ++i;
        continue;
      }
      // Only the first placeholder takes arg; later ones are copied as they stand. "50%% of %s"
      // with "3" gives "50% of 3". The argument is not scanned again, so a percent sign in it is
      // kept.
      if ((c == 's' || c == 'd') && !used) {
        out += arg;
        used = true;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

std::vector<unsigned> FrameStringIds(Language language) {
  std::vector<unsigned> ids;
  if (language == Language::German)
    for (const Entry& e : kGerman) ids.push_back(e.id);
  else
    for (const Entry& e : kEnglish) ids.push_back(e.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace dolv
