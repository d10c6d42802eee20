/*
 * Sends the updater's log lines through the process logger, and pushes errors that name file
 * paths. Log formats the text and builds a bag with the message, the level and the updater's
 * signature. The four log functions differ only in the level they pass. The throw functions attach
 * the path texts as named parameters, push the error and hand back the code, so callers can return
 * it directly.
 */
#include "updater/UpdaterErrors.h"

#include "core/ILogger.h"
#include "core/ILoggerBagKeys.h"
#include "core/VErrorBase.h"
#include "core/VErrorContext.h"
#include "values/VValueBag.h"

#include <cstdarg>

using namespace vela;

namespace {

constexpr uint32 kLogSignature = FourCC("ZoUP");

// Consumes args once through VPrintf; the variadic callers own va_start and va_end around it.
void Log(EMessageLevel level, const char* format, va_list args) {
    VString message;
    message.VPrintf(format, args);
    ILogger* logger = GetProcessLogger();
    if (logger == nullptr) return;
    auto bag = VRefPtr<VValueBag>::Adopt(new VValueBag);
    ILoggerBagKeys::message.Set(*bag, message);
    // Information lines are logged without a level key.
    if (level != EML_Information) ILoggerBagKeys::level.Set(*bag, level);
    ILoggerBagKeys::component_signature.Set(*bag, kLogSignature);
    logger->LogBag(bag.Get());
}

void PushError(VErrorBase* error) {
    _PushRetainedError(error);
}

} // namespace

void LogError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Log(EML_Error, format, args);
    va_end(args);
}

void LogWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Log(EML_Warning, format, args);
    va_end(args);
}

void LogInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Log(EML_Information, format, args);
    va_end(args);
}

void LogDebug(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Log(EML_Debug, format, args);
    va_end(args);
}

VError ThrowErrorWithPath(VError code, const VFilePath& path) {
    // VE_OK creates and pushes no error, so callers may pass any result through.
    if (code == VE_OK) return code;
    auto* error = new VErrorBase(code);
    error->SetString("path", path.GetPath());
    PushError(error);
    return code;
}

VError ThrowErrorWithPaths(VError code, const VFilePath& source, const VFilePath& destination) {
    if (code == VE_OK) return code;
    auto* error = new VErrorBase(code);
    error->SetString("srcPath", source.GetPath());
    error->SetString("dstPath", destination.GetPath());
    PushError(error);
    return code;
}
