// The system's reason for the last file call that failed: how a caller that
// writes through stdio (std::fopen through platform::openFile, fwrite, fflush,
// fclose) tells a full disk or a folder that may not be written (platform.h:
// isDiskFull, isWriteRefused) from any other failure.
//
// Read it right after the call that failed, on the same thread: the next file
// call may change it. Never throws; safe from any thread (each has its own).
#pragma once

namespace platform {

// The system's error code of this thread's last failed file call, in the form
// moveReplace's `error` has (errno here, a Windows error code there); 0 when the
// system gave none.
int lastFileError();

}  // namespace platform
