#pragma once

#include "core/VError.h"
#include "files/VFilePath.h"

// What the updater's engine and its toolbox share: the updater's error codes, the pushing of errors that name
// paths, and the logging of the updater's own lines.

// Updater errors: component 'UPZo', numbered as the localization files number their texts.
constexpr vela::uint32 kComponentUpdater = vela::FourCC("UPZo");
constexpr vela::VError VE_UPD_CALLER_STILL_RUNNING = vela::MakeVError(kComponentUpdater, 1);
constexpr vela::VError VE_UPD_UPTODATE_MISSING = vela::MakeVError(kComponentUpdater, 2);
constexpr vela::VError VE_UPD_OUTDATED_MISSING = vela::MakeVError(kComponentUpdater, 3);
constexpr vela::VError VE_UPD_FILE_COPY_FAILED = vela::MakeVError(kComponentUpdater, 8);
constexpr vela::VError VE_UPD_RENAME_ASIDE_FAILED = vela::MakeVError(kComponentUpdater, 11);
constexpr vela::VError VE_UPD_CANNOT_CREATE_PARENT = vela::MakeVError(kComponentUpdater, 12);
constexpr vela::VError VE_UPD_COPY_FAILED = vela::MakeVError(kComponentUpdater, 13);
constexpr vela::VError VE_UPD_SAME_OR_NESTED = vela::MakeVError(kComponentUpdater, 14);
// Another updater held the install path's lock for longer than the wait allowed for the caller.
constexpr vela::VError VE_UPD_INSTALL_LOCKED = vela::MakeVError(kComponentUpdater, 15);
// A record of an interrupted swap beside the application that this updater did not write, left as it is.
constexpr vela::VError VE_UPD_UNKNOWN_SWAP_RECORD = vela::MakeVError(kComponentUpdater, 16);
constexpr vela::VError VE_UPD_BAD_CLIENT_INFO = vela::MakeVError(kComponentUpdater, 41);
constexpr vela::VError VE_UPD_INSTALL_FAILED = vela::MakeVError(kComponentUpdater, 100);
constexpr vela::VError VE_UPD_LOG_NOT_STARTED = vela::MakeVError(kComponentUpdater, 101);
constexpr vela::VError VE_UPD_RESTART_FAILED = vela::MakeVError(kComponentUpdater, 120);
// A rollback that could not put the outdated bundle back under its name.
constexpr vela::VError VE_UPD_ROLLBACK_FAILED = vela::MakeVError(kComponentUpdater, 121);

// Logs through the process logger with the updater's signature; nothing without a process logger.
void LogError(const char* format, ...);
void LogWarning(const char* format, ...);
void LogInfo(const char* format, ...);
void LogDebug(const char* format, ...);

// Push an error of code with "path" (or "srcPath" and "dstPath") = the paths' internal texts; nothing for 0.
// Answer code.
vela::VError ThrowErrorWithPath(vela::VError code, const vela::VFilePath& path);
vela::VError ThrowErrorWithPaths(vela::VError code, const vela::VFilePath& source, const vela::VFilePath& destination);
