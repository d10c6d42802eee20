/*
 * Keeps a process-wide table of progress indicators keyed by UUID, held by one manager that Init
 * creates and Deinit deletes. The static entry points reach it through Get and do nothing, or
 * return null, while it is absent. fLock guards both the table and the factory. Lookups hand out
 * an indicator only after TryRetain succeeds, so one whose last reference is gone but which is
 * still listed is skipped. GetProgressInfo retains its matches under the lock and writes them out
 * after releasing it.
 */
#include "system/VProgressManager.h"

#include "core/VString.h"
#include "system/VProgressIndicator.h"
#include "values/VValueBag.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace vela {

namespace {

// Made at start-up and deleted at shut-down, while no other task uses it.
std::atomic<VProgressManager*> sProgressManager{nullptr};

// Name of each element that GetProgressInfo adds to the caller's bag, one per indicator.
const StPackedDictionaryKey kKeyProgressInfo("ProgressInfo");

using StLock = std::lock_guard<VCriticalSection>;

} // namespace

bool VProgressManager::Init() {
    if (sProgressManager.load(std::memory_order_acquire) == nullptr) {
        // Two racing Init calls may both get here. compare_exchange lets only the first store its
        // manager, and the loser deletes its own. Init returns true either way.
        auto* manager = new VProgressManager();
        VProgressManager* expected = nullptr;
        if (!sProgressManager.compare_exchange_strong(expected, manager, std::memory_order_acq_rel)) delete manager;
    }
    return true;
}

void VProgressManager::Deinit() {
    // The pointer is cleared before the delete, so Get returns null from then on. A second Deinit
    // deletes null and does nothing.
    delete sProgressManager.exchange(nullptr, std::memory_order_acq_rel);
}

VProgressManager* VProgressManager::Get() noexcept {
    return sProgressManager.load(std::memory_order_acquire);
}

void VProgressManager::RegisterProgress(VProgressIndicator* indicator) {
    if (VProgressManager* manager = Get(); manager != nullptr && indicator != nullptr)
        manager->_RegisterProgress(indicator);
}

void VProgressManager::UnregisterProgress(VProgressIndicator* indicator) {
    if (VProgressManager* manager = Get(); manager != nullptr && indicator != nullptr)
        manager->_UnregisterProgress(indicator);
}

VProgressIndicator* VProgressManager::RetainProgress(const VUUID& uuid) {
    VProgressManager* manager = Get();
    return manager != nullptr ? manager->_RetainProgress(uuid) : nullptr;
}

VProgressIndicator* VProgressManager::RetainProgress(const VString& uuidText) {
    // Text that is not a UUID returns null without touching the table.
    if (!VUUID::IsUUIDString(uuidText)) return nullptr;
    return RetainProgress(VUUID(uuidText));
}

VProgressIndicator* VProgressManager::CreateStdProgress(int32 kind, uint32 options) {
    VProgressManager* manager = Get();
    if (manager == nullptr) return nullptr;
    IProgressFactory* factory = nullptr;
    {
        StLock lock(manager->fLock);
        // The factory pointer is copied under the lock and called after the lock is dropped, so
        // the factory runs without fLock held.
        factory = manager->fFactory;
    }
    return factory != nullptr ? factory->CreateStdProgress(kind, options) : nullptr;
}

void VProgressManager::SetProgressFactory(IProgressFactory* factory) {
    StLock lock(fLock);
    fFactory = factory;
}

void VProgressManager::_RegisterProgress(VProgressIndicator* indicator) {
    StLock lock(fLock);
    // emplace keeps an existing entry. A second indicator with an already listed UUID is not
    // stored, which is why unregistering compares the stored pointer.
    fIndicators.emplace(indicator->GetUUID(), indicator);
}

void VProgressManager::_UnregisterProgress(VProgressIndicator* indicator) {
    StLock lock(fLock);
    auto found = fIndicators.find(indicator->GetUUID());
    // Another indicator may hold the UUID: this one was never registered then.
    if (found == fIndicators.end() || found->second != indicator) return;
    {
        // The locks are taken in a fixed order, the manager's and then the indicator's. An
        // indicator with open sessions records its final metrics before it leaves the table.
        StLock indicatorLock(indicator->fLock);
        if (indicator->GetSessionCount() > 0) indicator->_DoMetrics(indicator->fCurrent);
    }
    fIndicators.erase(found);
}

VProgressIndicator* VProgressManager::_RetainProgress(const VUUID& uuid) {
    StLock lock(fLock);
    auto found = fIndicators.find(uuid);
    // An indicator whose last reference went is still listed until its destructor unregisters it.
    if (found == fIndicators.end() || !found->second->TryRetain()) return nullptr;
    // The caller owns the returned reference. If the indicator's manager link is no longer valid,
    // the reference just taken is dropped again and null is returned.
    if (found->second->IsManagerValid()) return found->second;
    found->second->Release();
    return nullptr;
}

// out is appended to, not cleared.
void VProgressManager::GetAllProgressInfo(std::vector<VRefPtr<VRefCountedSessionInfo>>& out) {
    StLock lock(fLock);
    for (const auto& [uuid, indicator] : fIndicators) {
        // An indicator being destroyed is intact until it unregisters, which waits for this lock.
        if (indicator->GetSessionCount() == 0) continue;
        // The snapshot comes back already retained, so Adopt takes over that reference without
        // adding one. A null snapshot is skipped.
        VRefCountedSessionInfo* snapshot = indicator->_RequestAndRetainSnapshot();
        if (snapshot != nullptr) out.push_back(VRefPtr<VRefCountedSessionInfo>::Adopt(snapshot));
    }
}

void VProgressManager::GetProgressInfo(VValueBag& bag, const VString* uuidText) {
    std::vector<VRefPtr<VProgressIndicator>> indicators;
    {
        StLock lock(fLock);
        for (const auto& [uuid, indicator] : fIndicators) {
            // With uuidText null every indicator is written. Otherwise each key is turned into
            // text and compared with uuidText.
            if (uuidText != nullptr) {
                VString text;
                uuid.GetString(text);
                if (!text.EqualToString(*uuidText, false)) continue;
            }
            // A virtual call on an indicator whose last reference went would reach it half destroyed.
            if (!indicator->TryRetain()) continue;
            indicators.push_back(VRefPtr<VProgressIndicator>::Adopt(indicator));
        }
    }
    // Outside the lock: an indicator's own code may look indicators up, and the last release unregisters.
    for (const auto& indicator : indicators) {
        // Each indicator fills a fresh bag, which the caller's bag takes as one more element. The
        // local reference drops at the end of the iteration.
        auto element = VRefPtr<VValueBag>::Adopt(new VValueBag());
        indicator->SaveInfoToBag(*element);
        bag.AddElement(kKeyProgressInfo, element.Get());
    }
}

int32 VProgressManager::GetCount() const {
    StLock lock(fLock);
    // The count is taken under the lock but may change as soon as the lock is released.
    return int32(fIndicators.size());
}

} // namespace vela
