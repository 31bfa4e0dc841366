// Free disk space and file replacement. Backends: os_disk_win32.cpp, os_disk_posix.cpp.
#pragma once

#include <cstdint>

#include "os_export.h"

// Bytes available to the calling user on the file system that holds
// `directory`; false when the system cannot say.
OS_API bool OsDiskFreeBytes(const char *directory, uint64_t *available);

// Renames `from` to `to`, replacing a file of that name in one step; false
// when the system refused. A reader of `to` finds the old file or the new one.
OS_API bool OsReplaceFile(const char *from, const char *to);
