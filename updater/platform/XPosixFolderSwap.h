#pragma once

#include "core/VError.h"

#include <string>
#include <vector>

namespace vela {

// The steps that put a whole copy of a folder in place of another without a moment where neither stands: make
// the copy beside the target, flush it, then exchange the two names. Each answers 0 or a native code ('POSX'
// errno) and pushes nothing.
class XPosixFolderSwap {
public:
    // Makes a new, empty folder beside target under a hidden unique name (mkdtemp, so never one that existed),
    // with target's permission bits when target is a folder, else 0755; its path in staged.
    static VError MakeStagingFolder(const std::string& target, std::string& staged);
    // Exchanges the objects at a and b (both present, on one file system) in one step. EINVAL or ENOSYS when the
    // file system offers no exchange (IsExchangeRefused): the caller then renames in two steps.
    static VError Exchange(const char* a, const char* b);
    static bool IsExchangeRefused(VError result) noexcept;
    // Flushes the file system of staged (the file layer's XPosixFolder::Flush), then Exchange(staged, target):
    // afterwards staged names the former target. Nothing is exchanged when either step fails.
    static VError FlushAndExchange(const std::string& staged, const std::string& target);

    // Where the file system has no exchange, the two renames are recorded first: record (a file beside the target)
    // names the aside and the staged copy (plain names in the target's folder), so that a later run can complete
    // or undo the swap after an interruption. The record is written whole and flushed beside under a hidden name
    // ("<record>.new"), then renamed over the former one and its folder flushed: a failure or a crash leaves the
    // former record as it was, never a cut one.
    static VError WriteSwapRecord(const std::string& record, const std::string& aside, const std::string& staged);
    // What ReadSwapRecord found at a record's path.
    enum ESwapRecord { eSwapRecord_None, eSwapRecord_Read, eSwapRecord_Unknown };
    // The names of a record, read whole through the file layer and bounded in size: a FIFO, a device or a socket is
    // examined without being opened, and a link is not followed. None when nothing is there; Unknown for what this
    // class did not write or cannot read (another kind of object, more bytes than a record holds, other text).
    static ESwapRecord ReadSwapRecord(const std::string& record, std::string& aside, std::string& staged);
    static VError RemoveSwapRecord(const std::string& record);
    // Removes what a run killed while writing record left beside it ("<record>.new").
    static void DiscardUnfinishedSwapRecord(const std::string& record) noexcept;
    // The copies that the file layer's copy retries left beside staged ("<folder>/.<name>.<pid>-<n>-<m>~", name cut
    // as the file layer cuts it).
    static std::vector<std::string> RetryCopiesOf(const std::string& staged);
};

} // namespace vela
