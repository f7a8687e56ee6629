// UTF-8 inside the launcher, UTF-16 at the Windows boundary. Internal to the
// Windows platform layer and the WinHTTP transport.
#pragma once

#include <string>

struct _GUID;

namespace platform::win {

// Whole-string conversions; invalid sequences become U+FFFD. "" gives "".
std::wstring toWide(const std::string& utf8);
std::string toUtf8(const std::wstring& wide);
std::string toUtf8(const wchar_t* wide);

// A path for a Windows call: '/' becomes '\'. Extended "\\?\" prefixes are
// not added: the launcher's paths stay well below MAX_PATH.
std::wstring widePath(const std::string& utf8Path);
// A path from Windows for our own code: '\' becomes '/'.
std::string slashPath(const std::wstring& widePath);

// platform::writeFileSynced with the security attributes (a SECURITY_ATTRIBUTES*,
// may be null) the file is created with.
bool writeFileSyncedAs(const std::string& path, const std::string& bytes, void* securityAttributes);

// A known folder of the user (FOLDERID_...), '/' separators, ending in '/';
// "" when Windows names none.
std::string knownFolder(const _GUID& id);

}  // namespace platform::win
