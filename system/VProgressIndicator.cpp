/*
 * Implements a progress indicator as a stack of nested sessions: fCurrent is the innermost level,
 * fOuterLevels holds the enclosing ones outermost first, and fSessionCount counts them all. The
 * running task opens and closes levels and reports values under fLock, and other tasks copy the
 * levels under the same lock. Snapshot requests are counted in fSnapshotRequest by any task; the
 * running task serves them in _CheckCollectInfo at its next report and publishes the result under
 * the separate fSnapshotLock. Each ended level is handed to the metrics manager. Records from
 * another process can replace the stack, update the current level, or mark levels closed for the
 * next EndSession.
 */
#include "system/VProgressIndicator.h"

#include "core/VTask.h"
#include "core/VTaskMgr.h"
#include "files/VStream.h"
#include "system/VMetricsManager.h"
#include "system/VProgressManager.h"
#include "system/VRemoteProgressSessionInfo.h"
#include "system/VSystem.h"
#include "values/StBagKey.h"
#include "values/VScalar.h"
#include "values/VValueBag.h"
#include "json/VJSONCloner.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"

#include <algorithm>
#include <mutex>

namespace vela {

namespace {

// Keys of the bag written by SaveInfoToBag; the "uuid" and "version" keys are written by the bag
// form of WriteInfoForRemote.
const StBagKeyNoDefault<int32, VLong> kKeySessionCount("SessionCount");
const StBagKeyNoDefault<VString, VString> kKeyTitle("Title");
const StBagKeyNoDefault<bool, VBoolean> kKeyCanInterrupt("CanInterrupt");
const StPackedDictionaryKey kKeyUserInfo("UserInfo");
const StPackedDictionaryKey kKeySessionInfo("SessionInfo");
const StPackedDictionaryKey kKeyUUID("uuid");
const StPackedDictionaryKey kKeyVersion("version");

using StLock = std::lock_guard<VCriticalSection>;

// Whether the calling task is being stopped.
bool CurrentTaskIsStopping() noexcept {
    VTask* task = VTask::GetCurrent();
    // Code running outside any task has no current task and is never treated as stopping.
    return task != nullptr && task->GetState() >= eTaskStateDying;
}

} // namespace

// Delegates so that both constructors register with the manager the same way.
VProgressIndicator::VProgressIndicator() : VProgressIndicator(VUUID(1), 0) {}

VProgressIndicator::VProgressIndicator(const VUUID& uuid, int32 sessionNumber)
    : fUUID(uuid), fSessionNumber(sessionNumber) {
    VProgressManager::RegisterProgress(this);
}

VProgressIndicator::~VProgressIndicator() {
    // Lookups that find this indicator until then refuse it: its count has reached 0.
    VProgressManager::UnregisterProgress(this);
}

// ---- Sessions

void VProgressIndicator::BeginSession(int64 max, int64 value, const VString& message, bool canInterrupt,
                                      IProgressInfoCollector* collector) {
    // Every BeginSession overload ends up here; _BeginSession relies on the caller already holding
    // fLock.
    StLock lock(fLock);
    _BeginSession(max, value, message, canInterrupt, collector);
}

void VProgressIndicator::BeginSession(int64 max, const VString& message) {
    BeginSession(max, 0, message, GetDefaultCanInterrupt(), nullptr);
}

void VProgressIndicator::BeginSession(int64 max, const VString& message, IProgressInfoCollector* collector) {
    BeginSession(max, 0, message, GetDefaultCanInterrupt(), collector);
}

void VProgressIndicator::BeginSession(int64 max, const VString& message, bool canInterrupt,
                                      IProgressInfoCollector* collector) {
    BeginSession(max, 0, message, canInterrupt, collector);
}

void VProgressIndicator::BeginUndeterminedSession(const VString& message) {
    // A maximum of 0 or less marks an undetermined level, so -1 is enough.
    BeginSession(-1, 0, message, GetDefaultCanInterrupt(), nullptr);
}

void VProgressIndicator::BeginUndeterminedSession(const VString& message, bool canInterrupt, IProgressInfoCollector*) {
    BeginSession(-1, 0, message, canInterrupt, nullptr);
}

void VProgressIndicator::_BeginSession(int64 max, int64 value, const VString& message, bool canInterrupt,
                                       IProgressInfoCollector* collector) {
    // A relaxed load is enough here, because every store to fSessionCount happens under fLock,
    // which the caller holds.
    const int32 count = fSessionCount.load(std::memory_order_relaxed);
    if (count == 0) fOwnerTaskID.store(VTaskMgr::GetCurrentTaskID(), std::memory_order_release);
    fChangeCounter.fetch_add(1, std::memory_order_acq_rel);
    if (count == 0) {
        // The number moves on at the start and at the end of each run. A fresh indicator at 0
        // reads 1 while its first run is open and 2 after it, and 3 once the next run begins.
        ++fSessionNumber;
        // Only the outermost level receives the default collector; a nested level opened with null
        // keeps no collector.
        if (collector == nullptr) collector = fDefaultCollector;
    } else {
        // The level that is current now is pushed last, which keeps fOuterLevels ordered outermost
        // first.
        fOuterLevels.push_back(fCurrent);
    }
    // Each level is a level of its own: new UUID, the creating task, no extra attributes.
    fCurrent = VProgressIndicatorInfo();
    fCurrent.SetMessage(message);
    fCurrent.SetValue(value);
    fCurrent.SetMax(max);
    fCurrent.SetCanInterrupt(canInterrupt);
    fCurrent.SetMetricsFlag(true);
    fCurrent.SetCollector(collector);
    // The count is stored only after the new level is complete, and DoBeginSession then receives
    // it. For the first level of a run that value is 1.
    fSessionCount.store(count + 1, std::memory_order_release);
    DoBeginSession(count + 1);
}

void VProgressIndicator::EndSession() {
    StLock lock(fLock);
    if (fRemoteClosed) {
        while (fSessionCount.load(std::memory_order_relaxed) > std::max(fRemoteLevelCount, 0))
            _EndSession();
        fRemoteClosed = false;
    }
    _EndSession();
}

void VProgressIndicator::_EndSession() {
    const int32 count = fSessionCount.load(std::memory_order_relaxed);
    // Ending without an open session does nothing, so unbalanced EndSession calls leave the
    // counter and session number untouched.
    if (count == 0) return;
    // A pending snapshot is served while the ending level is still on the stack, so the snapshot
    // still shows it.
    _CheckCollectInfo();
    fChangeCounter.fetch_add(1, std::memory_order_acq_rel);
    // The level that ends is the one reported, not the outer level that becomes current again.
    VProgressIndicatorInfo ended = fCurrent;
    if (fOuterLevels.empty()) {
        fCurrent = VProgressIndicatorInfo();
        // The empty placeholder gets no pending report, so only real levels reach _DoMetrics.
        fCurrent.SetMetricsFlag(false);
    } else {
        fCurrent = fOuterLevels.back();
        fOuterLevels.pop_back();
    }
    // The hook runs after the outer level is current again, and it receives the count from before
    // the decrement.
    DoEndSession(count);
    fSessionCount.store(count - 1, std::memory_order_release);
    if (count == 1) ++fSessionNumber;
    // Metrics run last, still under fLock held by the caller, on the copy of the level that ended.
    _DoMetrics(ended);
}

void VProgressIndicator::_DoMetrics(VProgressIndicatorInfo& level) {
    // The flag makes a level reported once, whether it ends or the indicator goes away first.
    if (!level.GetMetricsFlag()) return;
    level.SetMetricsFlag(false);
    VMetricsManager& metrics = VMetricsManager::sMetricsSingleton;
    VRefPtr<VJSONObject> record =
        VRefPtr<VJSONObject>::Adopt(metrics.CreateBind(eMetricsKindProgress, level.GetElapsed()));
    if (!record) return;
    VRefPtr<VJSONObject> activity = VRefPtr<VJSONObject>::Adopt(new VJSONObject());
    level.GetJSONObject(*activity);
    // The title is the indicator's own, not the level's.
    activity->SetProperty(VString("title"), VJSONValue(fTitle));
    VRefPtr<VValueBag> extraInfo = VRefPtr<VValueBag>::Adopt(level.RetainExtraInfoBag());
    if (extraInfo) {
        VJSONValue extraObject;
        // Extra information is attached only when it converts to a JSON object; any other JSON
        // value is dropped.
        if (extraInfo->GetJSONValue(extraObject) == VE_OK && extraObject.IsObject())
            activity->SetProperty(VString("extraInfo"), extraObject);
    }
    VRefPtr<VJSONObject> collected = VRefPtr<VJSONObject>::Adopt(level.RetainCollectedInfo());
    if (collected) {
        // A copy: the collector may go on changing its object after the level is recorded.
        VJSONCloner cloner;
        VJSONValue copy;
        if (cloner.CloneObject(collected.Get(), copy) == VE_OK) activity->SetProperty(VString("subOperations"), copy);
    }
    metrics.BindDatas(record.Get(), activity.Get());
}

bool VProgressIndicator::Progress(int64 value) {
    return _Progress(value, false, nullptr);
}

bool VProgressIndicator::Increment(int64 delta) {
    return _Progress(delta, true, nullptr);
}

bool VProgressIndicator::Decrement(int64 delta) {
    return _Progress(-delta, true, nullptr);
}

bool VProgressIndicator::SetMessageAndValue(const VString& message, int64 value) {
    return _Progress(value, false, &message);
}

bool VProgressIndicator::SetMessageAndIncrementValue(const VString& message, int64 delta) {
    return _Progress(delta, true, &message);
}

bool VProgressIndicator::_Progress(int64 amount, bool relative, const VString* message) {
    {
        // Readers on other tasks copy the levels under the lock, so the running task changes them under it too.
        StLock lock(fLock);
        // Without a session the call returns before DoProgress, so it neither yields nor checks
        // for an interruption request.
        if (fSessionCount.load(std::memory_order_relaxed) == 0) return true;
        _CheckCollectInfo();
        if (message != nullptr) fCurrent.SetMessage(*message);
        // With relative set, a value of 40 followed by Increment(5) gives 45; Decrement(5) passes
        // -5 and gives 35.
        fCurrent.SetValue(relative ? fCurrent.GetValue() + amount : amount);
        fChangeCounter.fetch_add(1, std::memory_order_acq_rel);
    }
    // Outside the lock: the default yields, and a fiber must not hold the sessions while others run.
    bool goOn = DoProgress();
    // Only the default flag is consulted here; the current level's own can-interrupt flag plays no
    // part in this answer.
    if (GetDefaultCanInterrupt() && CurrentTaskIsStopping()) goOn = false;
    return goOn;
}

bool VProgressIndicator::DoProgress() {
    VTaskMgr::Get()->Yield();
    // Only the value 1 means an interruption was requested, and ClearUserAbort stores 0 again.
    return fUserAbort.load(std::memory_order_acquire) != 1;
}

// The default hooks do nothing; a subclass overrides them to react while fLock is held.
void VProgressIndicator::DoBeginSession(int32) {}

void VProgressIndicator::DoEndSession(int32) {}

// ---- Current level

void VProgressIndicator::SetCanInterrupt(bool value, bool currentOnly) {
    StLock lock(fLock);
    // The default flag changes even without an open session, so levels opened later start with it.
    if (!currentOnly) fDefaultCanInterrupt.store(value, std::memory_order_release);
    if (fSessionCount.load(std::memory_order_relaxed) > 0) {
        fCurrent.SetCanInterrupt(value);
        // The counter moves only when a level actually changed.
        fChangeCounter.fetch_add(1, std::memory_order_acq_rel);
    }
}

void VProgressIndicator::SetMessage(const VString& message) {
    StLock lock(fLock);
    if (fSessionCount.load(std::memory_order_relaxed) == 0) return;
    // A pending snapshot is served first, so it shows the message from before this change.
    _CheckCollectInfo();
    fCurrent.SetMessage(message);
    fChangeCounter.fetch_add(1, std::memory_order_acq_rel);
}

void VProgressIndicator::GetMessage(VString& out) const {
    StLock lock(fLock);
    if (fSessionCount.load(std::memory_order_relaxed) == 0)
        out.Clear();
    else
        fCurrent.GetMessage(out);
}

void VProgressIndicator::SetMaxValue(int64 max) {
    StLock lock(fLock);
    if (fSessionCount.load(std::memory_order_relaxed) == 0) return;
    fCurrent.SetMax(max);
    fChangeCounter.fetch_add(1, std::memory_order_acq_rel);
}

int64 VProgressIndicator::GetMaxValue() const {
    StLock lock(fLock);
    return fSessionCount.load(std::memory_order_relaxed) == 0 ? 0 : fCurrent.GetMax();
}

void VProgressIndicator::SetAttribute(const VString& name, const VValueSingle& value) {
    StLock lock(fLock);
    if (fSessionCount.load(std::memory_order_relaxed) == 0) return;
    fCurrent.SetAttribute(name, value);
    fChangeCounter.fetch_add(1, std::memory_order_acq_rel);
}

void VProgressIndicator::RemoveAttribute(const VString& name) {
    StLock lock(fLock);
    if (fSessionCount.load(std::memory_order_relaxed) == 0) return;
    fCurrent.RemoveAttribute(name);
    fChangeCounter.fetch_add(1, std::memory_order_acq_rel);
}

void VProgressIndicator::Reset(const VString& message, int64 max, int64 value) {
    StLock lock(fLock);
    if (fSessionCount.load(std::memory_order_relaxed) == 0) return;
    fCurrent.Reset();
    fCurrent.SetMessage(message);
    fCurrent.SetMax(max);
    fCurrent.SetValue(value);
    fCurrent.SetCollector(nullptr);
    fCurrent.SetCollectedInfo(nullptr);
    fChangeCounter.fetch_add(1, std::memory_order_acq_rel);
}

void VProgressIndicator::SetProgressInfoCollector(IProgressInfoCollector* collector,
                                                  IProgressInfoCollector** outPrevious) {
    StLock lock(fLock);
    // Without a session, outPrevious is left as the caller set it, and the counter does not move.
    if (fSessionCount.load(std::memory_order_relaxed) == 0) return;
    if (outPrevious != nullptr) *outPrevious = fCurrent.GetCollector();
    fCurrent.SetCollector(collector);
}

void VProgressIndicator::SetDefaultProgressInfoCollector(IProgressInfoCollector* collector) {
    StLock lock(fLock);
    // This is read only when the next run's first level opens; levels that are already open keep
    // their collector.
    fDefaultCollector = collector;
}

void VProgressIndicator::SetTitle(const VString& title) {
    StLock lock(fLock);
    fTitle = title;
}

void VProgressIndicator::GetTitle(VString& out) const {
    StLock lock(fLock);
    out = fTitle;
}

int32 VProgressIndicator::GetSessionNumber() const {
    StLock lock(fLock);
    return fSessionNumber;
}

float VProgressIndicator::ComputePercentDone() const {
    StLock lock(fLock);
    if (fSessionCount.load(std::memory_order_relaxed) == 0) return 0;
    if (fCurrent.GetMax() <= 0) return float(fCurrent.GetValue());
    // Each outer level divides the scale further. With outer levels 1 of 2 and 3 of 10 and a
    // current level of 5 of 10, done reaches 0.5 and then 0.65, and the current level adds
    // 5/(10×20) = 0.025, giving 0.675.
    double scale = 1;
    double done = 0;
    for (const VProgressIndicatorInfo& outer : fOuterLevels) {
        if (outer.GetMax() <= 0) return 0;
        scale *= double(outer.GetMax());
        done += double(outer.GetValue()) / scale;
    }
    return float(done + double(fCurrent.GetValue()) / (double(fCurrent.GetMax()) * scale));
}

// ---- Reading the sessions

void VProgressIndicator::GetProgressInfo(VProgressSessionInfo& out) const {
    StLock lock(fLock);
    out.fSessionCount = fSessionCount.load(std::memory_order_relaxed);
    out.fLevels.clear();
    if (out.fSessionCount > 0) {
        // The copies are made under the lock, so the caller gets a consistent stack even while the
        // running task keeps reporting.
        out.fLevels.assign(fOuterLevels.begin(), fOuterLevels.end());
        out.fLevels.push_back(fCurrent);
    }
    out.fTitle = fTitle;
    out.fUserAbort = IsUserAborted();
    out.fChangeCounter = GetChangeCounter();
}

bool VProgressIndicator::GetProgressInfo(const VUUID& levelUUID, VProgressIndicatorInfo& out) const {
    StLock lock(fLock);
    if (fSessionCount.load(std::memory_order_relaxed) == 0) return false;
    // The search starts with the current level, then goes through the outer levels outermost
    // first.
    if (fCurrent.GetUUID() == levelUUID) {
        out = fCurrent;
        return true;
    }
    for (const VProgressIndicatorInfo& outer : fOuterLevels) {
        if (outer.GetUUID() != levelUUID) continue;
        out = outer;
        return true;
    }
    return false;
}

void VProgressIndicator::SetProgressInfo(const VProgressIndicatorInfo& info) {
    StLock lock(fLock);
    if (fSessionCount.load(std::memory_order_relaxed) == 0) return;
    fCurrent.UpdateFromRemoteInfo(info, VProgressIndicatorInfo::kAll);
    fChangeCounter.fetch_add(1, std::memory_order_acq_rel);
}

VRefCountedSessionInfo* VProgressIndicator::RetainSessionsInfos() const {
    // A lock of its own lets readers take the snapshot without waiting on fLock, which the running
    // task may hold for long stretches.
    StLock lock(fSnapshotLock);
    // The caller receives its own reference and must release it.
    return RetainRefCountable(fSnapshot.Get());
}

void VProgressIndicator::UpdateSessionsInfos() noexcept {
    // Requests made without a session are dropped, since _CheckCollectInfo takes nothing when no
    // session is open.
    if (GetSessionCount() > 0) fSnapshotRequest.fetch_add(1, std::memory_order_acq_rel);
}

VRefCountedSessionInfo* VProgressIndicator::_RequestAndRetainSnapshot() {
    // The request is counted even without a session, and the call answers the previous snapshot,
    // because the new one is taken later by the running task.
    fSnapshotRequest.fetch_add(1, std::memory_order_acq_rel);
    return RetainSessionsInfos();
}

void VProgressIndicator::_CheckCollectInfo() {
    const uint32 request = fSnapshotRequest.load(std::memory_order_acquire);
    // fSnapshotServed starts unequal to the initial request count of 0, so the first report with
    // an open session takes a snapshot even when nothing asked for one.
    if (request == fSnapshotServed || fSessionCount.load(std::memory_order_relaxed) == 0) return;
    std::vector<VProgressIndicatorInfo> levels;
    levels.reserve(fOuterLevels.size() + 1);
    bool first = true;
    auto collect = [&](VProgressIndicatorInfo& level) {
        if (IProgressInfoCollector* collector = level.GetCollector()) {
            // Only the outermost level's collector is called with first set to true.
            VJSONObject* info = collector->RetainProgressInfo(this, first);
            level.SetCollectedInfo(info);
            // The reference that RetainProgressInfo returned is released once the level has been
            // given the object.
            ReleaseRefCountable(&info);
        }
        first = false;
        // The level is copied after collection, so the snapshot carries the freshly collected
        // information.
        levels.push_back(level);
    };
    for (VProgressIndicatorInfo& outer : fOuterLevels)
        collect(outer);
    collect(fCurrent);
    // The snapshot is built outside fSnapshotLock, and only the swap happens under it, which keeps
    // readers' waits short.
    auto snapshot = VRefPtr<VRefCountedSessionInfo>::Adopt(new VRefCountedSessionInfo(std::move(levels)));
    {
        StLock snapshotLock(fSnapshotLock);
        fSnapshot = std::move(snapshot);
    }
    fSnapshotServed = request;
}

void VProgressIndicator::GetProgressInfo(VRemoteProgressSessionInfo& out,
                                         const VRemoteProgressSessionInfo* previous) const {
    StLock lock(fLock);
    const int32 count = fSessionCount.load(std::memory_order_relaxed);
    // If the previous record had 3 levels and there are still 3, only the current level is sent;
    // at 4, the whole stack is sent.
    const bool wholeStack = previous == nullptr || previous->GetSessionCount() != count;
    // With no open session, both pointers are null and the record carries only the counters.
    out.FromProgressInfo(count > 0 ? &fCurrent : nullptr, wholeStack && count > 0 ? &fOuterLevels : nullptr, count,
                         GetChangeCounter(), uint32(fSessionNumber), fMasterVersion);
    out.SetUserAbort(IsUserAborted());
    out.SetCanInterrupt(GetDefaultCanInterrupt());
}

void VProgressIndicator::UpdateFromRemoteInfo(const VRemoteProgressSessionInfo& info) {
    StLock lock(fLock);
    const uint32 flags = info.GetFlags();
    // A stack opens the remote session (its levels replace the stack from the bottom); a record without one, an
    // interruption request travelling back say, mirrors no level.
    if (fRemoteLink) {
        *fRemoteLink = info;
    } else if ((flags & VRemoteProgressSessionInfo::kSessionStack) != 0) {
        fRemoteLink = std::make_unique<VRemoteProgressSessionInfo>(info);
        // Index 0 means the mirrored levels start at the bottom of the stack.
        fRemoteSessionIndex = 0;
    }
    if ((flags & VRemoteProgressSessionInfo::kUserAbort) != 0) fUserAbort.store(info.GetUserAbort() ? 1 : 0);
    if ((flags & VRemoteProgressSessionInfo::kCanInterrupt) != 0) fDefaultCanInterrupt.store(info.GetCanInterrupt());
    if ((flags & VRemoteProgressSessionInfo::kChangesVersion) != 0) fMasterVersion = info.GetChangesVersion();
    const std::deque<VProgressIndicatorInfo>& levels = info.GetLevels();
    if ((flags & VRemoteProgressSessionInfo::kSessionStack) != 0) {
        fOuterLevels.clear();
        fCurrent = VProgressIndicatorInfo();
        for (const VProgressIndicatorInfo& level : levels) {
            // Addresses are compared rather than values, so levels that happen to be equal are all
            // kept; only the last element is excluded.
            if (&level != &levels.back()) fOuterLevels.push_back(level);
        }
        // An empty stack leaves a fresh current level and a count of 0.
        if (!levels.empty()) fCurrent = levels.back();
        // The other side reports its own levels to the metrics.
        for (VProgressIndicatorInfo& level : fOuterLevels) {
            level.SetRemote(true);
            level.SetMetricsFlag(false);
        }
        fCurrent.SetRemote(true);
        fCurrent.SetMetricsFlag(false);
        fSessionCount.store(int32(levels.size()), std::memory_order_release);
        // A new stack replaces any close still pending from an earlier record.
        fRemoteClosed = false;
        fChangeCounter.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    const int32 count = fSessionCount.load(std::memory_order_relaxed);
    // An update needs both a local open level and a level in the record; otherwise it is ignored.
    if ((flags & VRemoteProgressSessionInfo::kCurrent) != 0 && count > 0 && !levels.empty()) {
        // A delta read onto a fresh record leaves the fields it does not hold at their defaults: copy only its own.
        fCurrent.UpdateFromRemoteInfo(levels.back(), info.GetCurrentUpdateFlags());
        fCurrent.SetRemote(true);
        fChangeCounter.fetch_add(1, std::memory_order_acq_rel);
    }
    // Only a smaller count marks levels as closed; a larger count that arrives without a stack
    // changes nothing.
    if ((flags & VRemoteProgressSessionInfo::kSessionCount) != 0 && info.GetSessionCount() < count) {
        fRemoteClosed = true;
        fRemoteLevelCount = info.GetSessionCount();
    }
}

void VProgressIndicator::_CloseRemoteSession() {
    StLock lock(fLock);
    if (!fRemoteLink) return;
    // Each level is ended through _EndSession, so DoEndSession runs for each one, while mirrored
    // levels have their metrics flag cleared and report nothing.
    while (fSessionCount.load(std::memory_order_relaxed) > std::max(fRemoteSessionIndex, 0))
        _EndSession();
    fRemoteClosed = false;
}

void VProgressIndicator::_CleanRemoteSession() {
    // One hold for the close and the reset (the section is re-entrant): a record mirrored in between would open
    // levels whose link then goes.
    StLock lock(fLock);
    _CloseRemoteSession();
    fRemoteLink.reset();
    // -1 marks that no remote session is open, matching the null link.
    fRemoteSessionIndex = -1;
}

std::unique_ptr<VRemoteProgressSessionInfo> VProgressIndicator::GetRemoteLink() const {
    StLock lock(fLock);
    // The caller receives a copy, so the guarded record is never touched outside fLock.
    return fRemoteLink ? std::make_unique<VRemoteProgressSessionInfo>(*fRemoteLink) : nullptr;
}

int32 VProgressIndicator::GetRemoteSessionIndex() const {
    StLock lock(fLock);
    return fRemoteSessionIndex;
}

void VProgressIndicator::WriteInfoForRemote(VValueBag& bag, VString& outKind) const {
    // No lock is needed here: fUUID never changes and the counter is atomic.
    bag.SetVUUID(kKeyUUID, fUUID);
    // The unsigned change counter is written as a signed 32-bit value, in the same way as the
    // stream form.
    bag.SetLong(kKeyVersion, int32(GetChangeCounter()));
    outKind = VString("VProgressIndicator");
}

VError VProgressIndicator::WriteInfoForRemote(VStream& stream) const {
    if (VError error = fUUID.WriteToStream(&stream); error != VE_OK) return error;
    return stream.PutLong(int32(GetChangeCounter()));
}

void VProgressIndicator::SaveInfoToBag(VValueBag& bag) const {
    StLock lock(fLock);
    auto userInfo = VRefPtr<VValueBag>::Adopt(new VValueBag());
    // The UserInfo element is always added, and it is always empty.
    bag.AddElement(kKeyUserInfo, userInfo.Get());
    const int32 count = fSessionCount.load(std::memory_order_relaxed);
    kKeySessionCount.Set(bag, count);
    kKeyTitle.Set(bag, fTitle);
    kKeyCanInterrupt.Set(bag, GetDefaultCanInterrupt());
    // Session levels are written only while at least one is open; the counts and flags above are
    // written in every case.
    if (count == 0) return;
    VString kind;
    auto addLevel = [&](const VProgressIndicatorInfo& level) {
        auto levelBag = VRefPtr<VValueBag>::Adopt(new VValueBag());
        // The kind that SaveToBag reports is not used; it only serves as a place for the output.
        level.SaveToBag(*levelBag, kind, nullptr);
        bag.AddElement(kKeySessionInfo, levelBag.Get());
    };
    // The levels are written outermost first with the current level last, in the same order that
    // GetProgressInfo uses.
    for (const VProgressIndicatorInfo& outer : fOuterLevels)
        addLevel(outer);
    addLevel(fCurrent);
}

} // namespace vela
