// The compiled translation catalogues (.mo) and the plural rule in their header.
#include "fuzz_common.h"
#include "i18n/format_check.h"
#include "i18n/mo_file.h"
#include "i18n/plural.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz::bytesOf(data, size);
  i18n::MoLimits limits;
  limits.maxBytes = 1 << 16;
  limits.maxEntries = 512;
  i18n::MoCatalogue catalogue;
  std::string header;
  if (i18n::readMoCatalogue(input, limits, catalogue)) {
    FUZZ_CHECK(catalogue.entries.size() <= limits.maxEntries);
    // Each string is added once per entry that holds it, so entries that reuse the same stretch of
    // the file are counted again and can push the sum past the input's size.
    std::size_t total = catalogue.header.size();
    for (const i18n::MoEntry& e : catalogue.entries) {
      FUZZ_CHECK(!e.forms.empty());
      total += e.id.size() + e.idPlural.size();
      for (const std::string& form : e.forms) {
        total += form.size();
        (void)i18n::sameConversions(e.idPlural.empty() ? e.id : e.idPlural, form);
      }
    }
    FUZZ_CHECK(total <= input.size());
    header = i18n::moHeaderField(catalogue.header, "Plural-Forms");
  } else {
    // A refused file must leave nothing half-read behind in the catalogue passed in.
    FUZZ_CHECK(catalogue.entries.empty() && catalogue.header.empty());
    header = input;  // the rule on its own
  }
  i18n::PluralRule rule;
  if (rule.parse(header)) {
    FUZZ_CHECK(rule.forms() >= 1 && rule.forms() <= i18n::PluralRule::kMaxForms);
    // 1, 11, 21 and 101 all end in 1, yet some languages give 11 a different form.
    for (std::uint64_t n : {0ull, 1ull, 2ull, 5ull, 11ull, 21ull, 22ull, 101ull, 1000000ull}) {
      int form = rule.formFor(n);
      // With three forms, only 0, 1 and 2 pass.
      FUZZ_CHECK(form >= 0 && form < rule.forms());
    }
  }
  return 0;
}
