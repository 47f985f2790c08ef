#pragma once
// Calling convention of the lock vendor's library: standard call on 32-bit
// Windows, the platform default everywhere else.
#if defined(_WIN32) && !defined(_WIN64)
#define DK_VENDOR_CALL __stdcall
#else
#define DK_VENDOR_CALL
#endif
