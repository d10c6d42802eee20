#pragma once

#include "core/VErrorBase.h"

namespace vela {

class VFile;
class VFilePath;
class VFolder;

// Scoped error builder: holds a new error of class T (VFileError for files and folders) naming the object that
// failed; the caller adds parameters through -> while the guard lives, and the guard's end hands the error and
// the native code to _PushRetainedError (which pushes the native code first, below the error, unless filtered).
template <class T> class StThrowError {
public:
    // An error coded code; a null object names none.
    StThrowError(const VFile* file, VError code) : fError(new T(file, code)) {}
    StThrowError(const VFolder* folder, VError code) : fError(new T(folder, code)) {}
    StThrowError(const VFilePath& path, VError code) : fError(new T(path, code)) {}
    // An error coded as the native table maps native (code for a native code it does not list); native is
    // pushed too.
    StThrowError(const VFile* file, VError code, VError native)
        : fError(new T(file, VErrorBase::EncodedNativeErrorToVError(native, code))), fNative(native) {}
    StThrowError(const VFilePath& path, VError code, VError native)
        : fError(new T(path, VErrorBase::EncodedNativeErrorToVError(native, code))), fNative(native) {}

    ~StThrowError() { _PushRetainedError(fError, fNative); }

    StThrowError(const StThrowError&) = delete;
    StThrowError& operator=(const StThrowError&) = delete;

    T* operator->() const noexcept { return fError; }
    T& operator*() const noexcept { return *fError; }
    // The code of the error the guard will push: what the failing operation answers.
    VError GetCode() const noexcept { return fError->GetError(); }

private:
    T* fError;
    VError fNative = VE_OK;
};

} // namespace vela
