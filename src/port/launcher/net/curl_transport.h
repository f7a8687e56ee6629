// The libcurl transport's one piece worth checking on its own: which of curl's
// error codes becomes which of the player's sentences. Internal to net/ and its tests.
#pragma once

#include "net/web_transport.h"

// The failure kind for a code curl_easy_perform returned (CURLcode as an int).
// Codes without a sentence of their own are `other`.
WebFailure webFailureForCurl(int curlCode);
