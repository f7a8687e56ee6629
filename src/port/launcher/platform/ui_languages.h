// The languages the player asked the system to show programs in, most wanted
// first, as the system names them ("de-DE", "pt_BR.UTF-8", "fr"). Windows: the
// user's preferred UI languages. POSIX: LANGUAGE (a colon-separated list), then
// the first of LC_ALL, LC_MESSAGES and LANG that is set. May be empty; the
// caller reads the names (i18n/language.h).
#pragma once

#include <string>
#include <vector>

namespace platform {

std::vector<std::string> preferredUiLanguages();

}  // namespace platform
