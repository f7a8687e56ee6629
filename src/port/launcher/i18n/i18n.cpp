/*
 * Answers text lookups from the catalogue in use and switches between catalogues. useLanguage
 * reads a file, indexes it by English text, publishes it through an atomic pointer and keeps it in
 * a list from which nothing is removed. The lookups read that pointer and hand out pointers into
 * the catalogue's own strings. With no catalogue published, or when an entry fails a check, the
 * caller gets back the English pointer it passed in. Loading is serialised by a mutex that the
 * lookups don't take.
 */
#include "i18n/i18n.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "i18n/format_check.h"
#include "i18n/language.h"
#include "i18n/plural.h"
#include "platform/platform.h"
#include "platform/ui_languages.h"
#include "storage/paths.h"

namespace i18n {

namespace {

// The index borrows from the entries: its keys view their id strings and its values point at them.
// Once byId is filled, file.entries must not grow, shrink or be reordered.
struct Catalogue {
  std::string language;
  MoCatalogue file;
  PluralRule rule;
  bool ruleRead = false;
  std::unordered_map<std::string_view, const MoEntry*> byId;
};

// Guards the list of loaded catalogues, not the lookups.
std::mutex loadedMutex;
std::vector<std::unique_ptr<Catalogue>>& loaded() {
  static std::vector<std::unique_ptr<Catalogue>> catalogues;
  return catalogues;
}
// Null means English. The release store in useLanguage pairs with the acquire loads, so a thread
// that sees the pointer also sees the finished index behind it.
std::atomic<const Catalogue*> current{nullptr};

const MoEntry* find(const char* english) {
  const Catalogue* c = current.load(std::memory_order_acquire);
  if (c == nullptr || english == nullptr) {
    return nullptr;
  }
  auto it = c->byId.find(std::string_view(english));
  return it == c->byId.end() ? nullptr : it->second;
}

// The name becomes part of a file path, so dots, slashes and digits are refused along with names
// over 12 characters.
bool isCatalogueName(const std::string& name) {
  if (name.empty() || name.size() > 12) {
    return false;
  }
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) {
      return false;
    }
  }
  return true;
}

}  // namespace

// An empty translation counts as untranslated and gives the English.
const char* tr(const char* english) {
  const MoEntry* e = find(english);
  if (e == nullptr || e->forms.empty() || e->forms[0].empty()) {
    return english;
  }
  return e->forms[0].c_str();
}

const char* trf(const char* english) {
  const MoEntry* e = find(english);
  if (e == nullptr || e->forms.empty() || e->forms[0].empty() || !sameConversions(english, e->forms[0])) {
    return english;
  }
  return e->forms[0].c_str();
}

// The entry is found by its singular alone. With a rule of n != 1, a count of 5 selects forms[1],
// and a count of 1 selects forms[0].
const char* trn(const char* singular, const char* plural, std::uint64_t n) {
  const char* english = n == 1 ? singular : plural;
  const Catalogue* c = current.load(std::memory_order_acquire);
  const MoEntry* e = find(singular);
  if (c == nullptr || e == nullptr || !c->ruleRead || e->idPlural.empty()) {
    return english;
  }
  int form = c->rule.formFor(n);
  // The rule and the entry come from different parts of the file, so an entry may hold fewer forms
  // than the rule can name.
  if (std::size_t(form) >= e->forms.size() || e->forms[std::size_t(form)].empty()) {
    return english;
  }
  const std::string& text = e->forms[std::size_t(form)];
  // Every form is checked against the plural English: a count is what each one formats.
  if (!sameConversions(plural, text)) {
    return english;
  }
  return text.c_str();
}

std::string catalogueFolder() { return launcherDataFolder() + "locale/"; }

void useSystemLanguage() {
  std::string folder = catalogueFolder();
  (void)useLanguage(folder, chooseLanguage(platform::preferredUiLanguages(), availableLanguages(folder)));
}

std::vector<std::string> availableLanguages(const std::string& folder) {
  std::vector<std::string> names;
  std::vector<std::string> entries;
  if (platform::folderEntries(folder, entries)) {
    for (const std::string& entry : entries) {
      if (entry.size() > 3 && entry.compare(entry.size() - 3, 3, ".mo") == 0) {
        std::string name = entry.substr(0, entry.size() - 3);
        if (isCatalogueName(name) && name != kSourceLanguage) {
          names.push_back(name);
        }
      }
    }
  }
  // English goes in after the sort, which would otherwise place it behind "de".
  std::sort(names.begin(), names.end());
  names.insert(names.begin(), kSourceLanguage);
  return names;
}

bool useLanguage(const std::string& folder, const std::string& language, std::string* why) {
  std::lock_guard<std::mutex> lock(loadedMutex);
  if (language == kSourceLanguage) {
    current.store(nullptr, std::memory_order_release);
    return true;
  }
  // A language loaded earlier is switched to without reading its file again.
  for (const auto& c : loaded()) {
    if (c->language == language) {
      current.store(c.get(), std::memory_order_release);
      return true;
    }
  }
  // A failure also drops the language that was in use before the call, leaving English.
  auto fail = [&](const std::string& reason) {
    if (why != nullptr) {
      *why = reason;
    }
    current.store(nullptr, std::memory_order_release);
    return false;
  };
  if (!isCatalogueName(language)) {
    return fail("not a language name");
  }
  std::string bytes;
  if (!readFile(folder + language + ".mo", bytes, kMaxCatalogueBytes)) {
    return fail("no catalogue " + folder + language + ".mo");
  }
  auto c = std::make_unique<Catalogue>();
  c->language = language;
  MoLimits limits;
  limits.maxBytes = kMaxCatalogueBytes;
  limits.maxEntries = kMaxCatalogueEntries;
  std::string reason;
  if (!readMoCatalogue(bytes, limits, c->file, &reason)) {
    return fail(language + ".mo: " + reason);
  }
  // An unreadable rule doesn't refuse the catalogue: trn stays with English while tr and trf still
  // use the translations.
  c->ruleRead = c->rule.parse(moHeaderField(c->file.header, "Plural-Forms"));
  // Indexing waits until the entries are complete, because a growing vector would move them. When
  // an id occurs twice, emplace keeps the first.
  for (const MoEntry& e : c->file.entries) {
    c->byId.emplace(std::string_view(e.id), &e);
  }
  current.store(c.get(), std::memory_order_release);
  // Moving the unique_ptr leaves the Catalogue where it is, so the pointer published above still
  // holds.
  loaded().push_back(std::move(c));
  return true;
}

std::string currentLanguage() {
  const Catalogue* c = current.load(std::memory_order_acquire);
  return c == nullptr ? std::string(kSourceLanguage) : c->language;
}

std::string languageName(const std::string& language) {
  static const struct {
    const char* code;
    const char* name;
  } names[] = {
      {"en", "English"},         {"de", "Deutsch"},  {"fr", "Français"}, {"es", "Español"},
      {"pt_BR", "Português (Brasil)"}, {"pl", "Polski"},   {"ru", "Русский"},  {"ja", "日本語"},
      {"zh_CN", "简体中文"},
  };
  for (const auto& n : names) {
    if (language == n.code) {
      return n.name;
    }
  }
  return language;
}

}  // namespace i18n
