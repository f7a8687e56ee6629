# Build settings: where the launcher finds its services, and the keys it trusts.
# Every value can be set at configure time (-DNAME=value); see README.md.

set(QM_UPDATE_BASE_URL "https://updates.quillmark.net/pc/" CACHE STRING
    "Built-in base address of the update site (ends in /pc/)")
set(QM_UPDATE_PUBLIC_KEY "" CACHE STRING
    "Ed25519 public key of the update site, 64 hex digits; empty treats every manifest as unsigned")
# The roots of the chain of trust (upd/key_document.h): the keys that sign the
# site's key document, which names the keys that sign manifests. With roots the
# single key above is no longer trusted for manifests (it still names the serial
# floors, so a launcher updated from one built with it keeps them).
set(QM_UPDATE_ROOT_KEYS "" CACHE STRING
    "Ed25519 root public keys of the update site, 64 hex digits each, separated by commas; empty: the single key above")
set(QM_UPDATE_ROOT_THRESHOLD "1" CACHE STRING "How many root keys must sign the site's key document")
set(QM_UPDATE_ROOT_VERSION "1" CACHE STRING "The key document version whose roots QM_UPDATE_ROOT_KEYS are")
set(QM_MS_CLIENT_ID "" CACHE STRING
    "Microsoft application (client) id, a 36-character GUID; empty disables sign-in with a clear message")
set(QM_IDENTITY_HOST "https://login.microsoftonline.com" CACHE STRING "Microsoft identity platform host")
set(QM_VERIFICATION_PAGE "https://www.microsoft.com/link" CACHE STRING "Default device-login page")
set(QM_XBL_USER_HOST "https://user.auth.xboxlive.com" CACHE STRING "Xbox Live user authentication host")
set(QM_XSTS_HOST "https://xsts.auth.xboxlive.com" CACHE STRING "Xbox Live XSTS host")
set(QM_MC_SERVICES_HOST "https://api.minecraftservices.com" CACHE STRING "Minecraft services host")
set(QM_XBL_SITE_NAME "user.auth.xboxlive.com" CACHE STRING
    "Site name sent with the Xbox Live user authentication")
set(QM_XBL_RELYING_PARTY "http://auth.xboxlive.com" CACHE STRING
    "Relying party of the Xbox Live user authentication")
set(QM_MC_RELYING_PARTY "rp://api.minecraftservices.com/" CACHE STRING
    "Relying party of the Minecraft services, asked of XSTS")
set(QM_XBOX_WEBSITE "xbox.com" CACHE STRING "Xbox's website as players know it, named in sign-in messages")
set(QM_MOJANG_RESOURCES_BASE "https://resources.download.minecraft.net/" CACHE STRING
    "Default base address of Mojang's resource objects (ends in /)")

# Only the demo build sets it (tools/demo/build_launcher.sh): the demo world's skin
# server has a certificate from the demo's own authority. Release builds leave it empty.
set(QM_CA_BUNDLE "" CACHE STRING
    "PEM file of the authorities the web client trusts instead of the system's list; empty: the system's")

if(QM_UPDATE_PUBLIC_KEY AND NOT QM_UPDATE_PUBLIC_KEY MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "QM_UPDATE_PUBLIC_KEY must be 64 hexadecimal digits")
endif()
if(QM_UPDATE_PUBLIC_KEY)
  string(LENGTH "${QM_UPDATE_PUBLIC_KEY}" _qm_key_len)
  if(NOT _qm_key_len EQUAL 64)
    message(FATAL_ERROR "QM_UPDATE_PUBLIC_KEY must be 64 hexadecimal digits")
  endif()
endif()

if(NOT QM_UPDATE_ROOT_THRESHOLD MATCHES "^[1-9][0-9]?$")
  message(FATAL_ERROR "QM_UPDATE_ROOT_THRESHOLD must be a whole number from 1")
endif()
if(QM_UPDATE_ROOT_KEYS)
  string(REPLACE "," ";" _qm_roots "${QM_UPDATE_ROOT_KEYS}")
  foreach(_qm_root IN LISTS _qm_roots)
    string(LENGTH "${_qm_root}" _qm_root_len)
    if(NOT _qm_root MATCHES "^[0-9a-fA-F]+$" OR NOT _qm_root_len EQUAL 64)
      message(FATAL_ERROR "QM_UPDATE_ROOT_KEYS must be public keys of 64 hexadecimal digits separated by commas")
    endif()
  endforeach()
  list(LENGTH _qm_roots _qm_root_count)
  if(QM_UPDATE_ROOT_THRESHOLD GREATER _qm_root_count)
    message(FATAL_ERROR "QM_UPDATE_ROOT_THRESHOLD is above the number of QM_UPDATE_ROOT_KEYS")
  endif()
endif()
if(NOT QM_UPDATE_ROOT_VERSION MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "QM_UPDATE_ROOT_VERSION must be a whole number from 1")
endif()

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
