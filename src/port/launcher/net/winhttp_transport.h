// The WinHTTP transport's one piece worth checking on its own: which of WinHTTP's
// error codes becomes which of the player's sentences. Internal to net/ and its tests.
#pragma once

#include "net/web_transport.h"

// The failure kind for a Windows error code raised by a WinHTTP call. Codes
// without a sentence of their own are `other`.
WebFailure webFailureForWinHttp(unsigned long code);
