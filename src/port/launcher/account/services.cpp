/*
 * Gathers the addresses, ids and folder a sign-in works with. The build's settings come first; the
 * QM_SERVICES_BASE environment variable can then send all four service hosts to one server,
 * leaving the verification page and relying parties as built.
 */
#include "account/account.h"
#include "build_settings.h"
#include "platform/platform.h"
#include "storage/paths.h"

namespace {

// Only stand-in services are ever asked with this id (see defaultAccountServices).
const char kStandInClientId[] = "00000000-0000-4000-8000-000000000000";

}  // namespace

AccountServices defaultAccountServices() {
  AccountServices services;
  services.identityHost = QM_BUILD_IDENTITY_HOST;
  services.xblUserHost = QM_BUILD_XBL_USER_HOST;
  services.xstsHost = QM_BUILD_XSTS_HOST;
  services.minecraftHost = QM_BUILD_MC_SERVICES_HOST;
  services.clientId = QM_BUILD_MS_CLIENT_ID;
  services.verificationPage = QM_BUILD_VERIFICATION_PAGE;
  services.siteName = QM_BUILD_XBL_SITE_NAME;
  services.userRelyingParty = QM_BUILD_XBL_RELYING_PARTY;
  services.minecraftRelyingParty = QM_BUILD_MC_RELYING_PARTY;
  services.xboxWebsite = QM_BUILD_XBOX_WEBSITE;

  std::string base = platform::getEnv("QM_SERVICES_BASE");
  // Trailing slashes go, so a path can be appended with its own; a value of nothing but slashes
  // ends up empty and counts as unset.
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  if (!base.empty()) {
    // The four services' paths don't overlap, so one stand-in server can play them all.
    services.identityHost = base;
    services.xblUserHost = base;
    services.xstsHost = base;
    services.minecraftHost = base;
    // A client id from the build is kept even with the override; without the override an empty id
    // stays empty.
    if (services.clientId.empty()) {
      services.clientId = kStandInClientId;
    }
  }
  return services;
}

AccountSetup defaultAccountSetup() {
  AccountSetup setup;
  setup.folder = prefsFolder();
  setup.services = defaultAccountServices();
  return setup;
}
