/*
 * Tests how a VRemoteProgressSessionInfo record carries an indicator's progress to a second
 * indicator, the mirror, and how it carries an interruption request back. The source fills a
 * record with GetProgressInfo, given either the record it sent before or null. Travel saves the
 * record to a VValueBag against that earlier record and loads it into a receiving record, which
 * the mirror applies with UpdateFromRemoteInfo. The first record holds the whole stack of levels,
 * and a later record with the same level count holds only the current level. The mirror keeps a
 * remote link and session index, which _CloseRemoteSession and _CleanRemoteSession take down in
 * that order.
 */
#include "system/VRemoteProgressSessionInfo.h"

#include "core/StStringConverter.h"
#include "files/VPtrStream.h"
#include "system/VProgressIndicator.h"
#include "values/VBagArray.h"
#include "values/VValueBag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vela {
namespace {

VRefPtr<VProgressIndicator> NewIndicator() {
    return VRefPtr<VProgressIndicator>::Adopt(new VProgressIndicator());
}

// The messages and values of an indicator's open levels, outermost first.
std::vector<std::pair<std::string, int64>> Levels(VProgressIndicator& indicator) {
    // Reads the levels through the plain VProgressSessionInfo overload, so the result is what the
    // indicator itself now holds.
    VProgressSessionInfo info;
    indicator.GetProgressInfo(info);
    std::vector<std::pair<std::string, int64>> out;
    for (const VProgressIndicatorInfo& level : info.fLevels)
        out.emplace_back(to_string(level.GetMessage()), level.GetValue());
    return out;
}

// A record through a bag, as it travels: saved against previous, loaded onto receiver.
void Travel(const VRemoteProgressSessionInfo& record, const VRemoteProgressSessionInfo* previous,
            VRemoteProgressSessionInfo& receiver) {
    VValueBag bag;
    VString kind;
    // Saved against null, the whole record is written, as the two-level count in the first test
    // shows. Saved against a previous record, only what differs from it is written.
    record.SaveToBag(bag, kind, previous);
    EXPECT_EQ(to_string(kind), "DistantSessionInfo");
    receiver.LoadFromBag(bag);
}

TEST(VRemoteProgressSession, AMirrorFollowsTheSessionsThroughBags) {
    auto source = NewIndicator();
    auto mirror = NewIndicator();
    // The second argument becomes the level's value, as Levels later reports outer 1 and inner 20.
    source->BeginSession(4, 1, VString("outer"), true, nullptr);
    source->BeginSession(100, 20, VString("inner"), true, nullptr);

    // First record: the whole stack.
    VRemoteProgressSessionInfo sent;
    source->GetProgressInfo(sent, nullptr);
    // A record built against null is flagged as holding the whole stack.
    EXPECT_NE(sent.GetFlags() & VRemoteProgressSessionInfo::kSessionStack, 0u);
    VRemoteProgressSessionInfo received;
    Travel(sent, nullptr, received);
    EXPECT_EQ(received.GetSessionCount(), 2);
    // The change version travels with the record and equals the source's change counter at the
    // time GetProgressInfo ran.
    EXPECT_EQ(received.GetChangesVersion(), source->GetChangeCounter());
    mirror->UpdateFromRemoteInfo(received);
    using Expected = std::vector<std::pair<std::string, int64>>;
    EXPECT_EQ(Levels(*mirror), (Expected{{"outer", 1}, {"inner", 20}}));
    // The mirror computes the same percentage from the copied levels.
    EXPECT_FLOAT_EQ(mirror->ComputePercentDone(), source->ComputePercentDone());
    VProgressSessionInfo mirrored;
    mirror->GetProgressInfo(mirrored);
    // Every mirrored level is marked remote and has its metrics flag off.
    for (const VProgressIndicatorInfo& level : mirrored.fLevels) {
        EXPECT_TRUE(level.IsRemote());
        EXPECT_FALSE(level.GetMetricsFlag());
    }

    // Same count: only the current level travels, as a delta.
    source->Progress(60);
    VRemoteProgressSessionInfo next;
    // Built against sent, and the level count is still two, so the record has the current-level
    // flag and no stack flag.
    source->GetProgressInfo(next, &sent);
    EXPECT_EQ(next.GetFlags() & VRemoteProgressSessionInfo::kSessionStack, 0u);
    EXPECT_NE(next.GetFlags() & VRemoteProgressSessionInfo::kCurrent, 0u);
    VValueBag bag;
    VString kind;
    next.SaveToBag(bag, kind, &sent);
    VBagArray* current = bag.GetElements(StPackedDictionaryKey("fCurrent"));
    ASSERT_NE(current, nullptr);
    // The delta entry holds the new value but not the unchanged message, and the session count is
    // left out of the bag.
    EXPECT_TRUE(current->GetNth(1)->AttributeExists(StPackedDictionaryKey("fValue")));
    EXPECT_FALSE(current->GetNth(1)->AttributeExists(StPackedDictionaryKey("fMessage")));
    EXPECT_FALSE(bag.AttributeExists(StPackedDictionaryKey("fSessionCount")));
    received.LoadFromBag(bag);
    mirror->UpdateFromRemoteInfo(received);
    // The mirror keeps the outer level and the inner message it already had, and takes only the
    // new value 60.
    EXPECT_EQ(Levels(*mirror), (Expected{{"outer", 1}, {"inner", 60}}));

    // A closed level changes the count: the stack travels again and the mirror drops the level.
    source->EndSession();
    VRemoteProgressSessionInfo after;
    source->GetProgressInfo(after, &next);
    Travel(after, &next, received);
    mirror->UpdateFromRemoteInfo(received);
    EXPECT_EQ(Levels(*mirror), (Expected{{"outer", 1}}));
    // Closes the source's last level so the test leaves no session open.
    source->EndSession();
}

TEST(VRemoteProgressSession, ADeltaReadOntoAFreshRecordChangesOnlyWhatItHolds) {
    auto source = NewIndicator();
    auto mirror = NewIndicator();
    source->BeginSession(100, 20, VString("inner"), true, nullptr);
    VRemoteProgressSessionInfo sent;
    source->GetProgressInfo(sent, nullptr);
    VRemoteProgressSessionInfo whole;
    Travel(sent, nullptr, whole);
    mirror->UpdateFromRemoteInfo(whole);

    source->Progress(60);
    VRemoteProgressSessionInfo next;
    source->GetProgressInfo(next, &sent);
    // Each delta arrives in a record of its own: it holds the value alone.
    VRemoteProgressSessionInfo fresh;
    // Travel against sent writes only the changed value into fresh, but the mirror still reports
    // the inner message it already had.
    Travel(next, &sent, fresh);
    mirror->UpdateFromRemoteInfo(fresh);
    EXPECT_EQ(Levels(*mirror), (std::vector<std::pair<std::string, int64>>{{"inner", 60}}));
    EXPECT_FLOAT_EQ(mirror->ComputePercentDone(), source->ComputePercentDone());
    source->EndSession();
}

TEST(VRemoteProgressSession, LevelsClosedElsewhereAreClosedByTheNextEndSession) {
    auto mirror = NewIndicator();
    for (const char* message : {"one", "two", "three"})
        mirror->BeginSession(10, VString(message));
    VRemoteProgressSessionInfo record;
    record.FromProgressInfo(nullptr, nullptr, 1, 7, 1, 0);
    mirror->UpdateFromRemoteInfo(record);
    // The update alone closes none of the mirror's three local levels.
    EXPECT_EQ(mirror->GetSessionCount(), 3);
    // Down to the other side's count, then the one this call ends.
    mirror->EndSession();
    EXPECT_EQ(mirror->GetSessionCount(), 0);
    // Once the count is trimmed, EndSession goes back to closing one level, so a level opened and
    // then ended leaves the count at zero.
    mirror->BeginSession(10, VString("again"));
    mirror->EndSession();
    EXPECT_EQ(mirror->GetSessionCount(), 0);
}

TEST(VRemoteProgressSession, ASessionIsOpenedMirroredClosedAndCleaned) {
    auto source = NewIndicator();
    auto mirror = NewIndicator();
    EXPECT_EQ(mirror->GetRemoteLink(), nullptr);
    // -1 means no remote session.
    EXPECT_EQ(mirror->GetRemoteSessionIndex(), -1);

    // Opened by the first stack.
    source->BeginSession(4, 1, VString("outer"), true, nullptr);
    source->BeginSession(100, 20, VString("inner"), true, nullptr);
    VRemoteProgressSessionInfo sent;
    source->GetProgressInfo(sent, nullptr);
    // The record is applied here without a bag, and its stack flag opens the remote session and
    // the link.
    mirror->UpdateFromRemoteInfo(sent);
    ASSERT_NE(mirror->GetRemoteLink(), nullptr);
    EXPECT_EQ(mirror->GetRemoteLink()->GetSessionCount(), 2);
    // The index is 0 here, and the mirror had no levels of its own before the update.
    EXPECT_EQ(mirror->GetRemoteSessionIndex(), 0);

    // Mirrored: the link follows the last record.
    source->Progress(60);
    VRemoteProgressSessionInfo next;
    source->GetProgressInfo(next, &sent);
    mirror->UpdateFromRemoteInfo(next);
    using Expected = std::vector<std::pair<std::string, int64>>;
    EXPECT_EQ(Levels(*mirror), (Expected{{"outer", 1}, {"inner", 60}}));
    // The link now reports the delta's change version, not the first record's.
    EXPECT_EQ(mirror->GetRemoteLink()->GetChangesVersion(), source->GetChangeCounter());

    // Closed: the mirrored levels end, the link stays.
    const uint32 changes = mirror->GetChangeCounter();
    mirror->_CloseRemoteSession();
    EXPECT_EQ(mirror->GetSessionCount(), 0);
    EXPECT_GT(mirror->GetChangeCounter(), changes);
    EXPECT_NE(mirror->GetRemoteLink(), nullptr);

    // Cleaned: nothing of the remote session is left, and the next stack opens a new one.
    mirror->_CleanRemoteSession();
    EXPECT_EQ(mirror->GetRemoteLink(), nullptr);
    EXPECT_EQ(mirror->GetRemoteSessionIndex(), -1);
    source->EndSession();
    VRemoteProgressSessionInfo last;
    // A record built against null after cleaning carries the one-level stack and opens a new
    // remote session at index 0.
    source->GetProgressInfo(last, nullptr);
    mirror->UpdateFromRemoteInfo(last);
    EXPECT_EQ(Levels(*mirror), (Expected{{"outer", 1}}));
    EXPECT_EQ(mirror->GetRemoteSessionIndex(), 0);
    // Cleaning also ends the mirrored level that was left open.
    mirror->_CleanRemoteSession();
    EXPECT_EQ(mirror->GetSessionCount(), 0);
    source->EndSession();
}

TEST(VRemoteProgressSession, ARecordWithoutAStackOpensNoRemoteSession) {
    // An interruption request travelling back to the source mirrors none of its levels: closing ends nothing.
    auto source = NewIndicator();
    source->BeginSession(10, VString("local"));
    VRemoteProgressSessionInfo request;
    request.SetUserAbort(true);
    source->UpdateFromRemoteInfo(request);
    // Without the stack flag, no link is made.
    EXPECT_EQ(source->GetRemoteLink(), nullptr);
    source->_CloseRemoteSession();
    EXPECT_EQ(source->GetSessionCount(), 1);
    source->EndSession();
}

TEST(VRemoteProgressSession, AnInterruptionRequestTravelsBack) {
    auto source = NewIndicator();
    source->BeginSession(10, VString("long work"));
    EXPECT_TRUE(source->Progress(1));
    VRemoteProgressSessionInfo request;
    request.SetUserAbort(true);
    // Setting the abort alone leaves only the kUserAbort bit set.
    EXPECT_EQ(request.GetFlags(), uint32(VRemoteProgressSessionInfo::kUserAbort));
    VRemoteProgressSessionInfo received;
    Travel(request, nullptr, received);
    source->UpdateFromRemoteInfo(received);
    // Once the abort has arrived, Progress returns false, where the first call returned true.
    EXPECT_FALSE(source->Progress(2));
    // The levels stayed the source's own.
    EXPECT_EQ(source->GetSessionCount(), 1);
    source->EndSession();
}

TEST(VRemoteProgressSession, ResetAndCurrentOnlyRecords) {
    VProgressIndicatorInfo current;
    current.SetMessage(VString("only"));
    VRemoteProgressSessionInfo record;
    // With 2 as the third argument, the record holds the one current level and bit 64 is set. With
    // 0, it holds no level and that bit is clear.
    record.FromProgressInfo(&current, nullptr, 2, 1, 2, 3);
    EXPECT_EQ(record.GetFlags(), uint32(1 | 2 | 4 | 8 | 64));
    ASSERT_EQ(record.GetLevels().size(), 1u);
    record.FromProgressInfo(&current, nullptr, 0, 1, 2, 3);
    EXPECT_TRUE(record.GetLevels().empty());
    EXPECT_EQ(record.GetFlags() & 64, 0u);
    // Reset clears the flags, the session count and the master session version.
    record.Reset();
    EXPECT_EQ(record.GetFlags(), 0u);
    EXPECT_EQ(record.GetSessionCount(), 0);
    EXPECT_EQ(record.GetMasterSessionVersion(), 0u);
}

TEST(VRemoteProgressSession, WhatAnotherProcessNeedsToFindTheIndicator) {
    auto indicator = NewIndicator();
    indicator->BeginSession(5, VString("x"));
    VValueBag bag;
    VString kind;
    indicator->WriteInfoForRemote(bag, kind);
    EXPECT_EQ(to_string(kind), "VProgressIndicator");
    VUUID uuid;
    ASSERT_TRUE(bag.GetVUUID(StPackedDictionaryKey("uuid"), uuid));
    EXPECT_EQ(uuid, indicator->GetUUID());
    int32 version = 0;
    ASSERT_TRUE(bag.GetLong(StPackedDictionaryKey("version"), version));
    EXPECT_EQ(uint32(version), indicator->GetChangeCounter());

    VPtrStream stream;
    ASSERT_EQ(stream.OpenWriting(), VE_OK);
    ASSERT_EQ(indicator->WriteInfoForRemote(stream), VE_OK);
    ASSERT_EQ(stream.CloseWriting(), VE_OK);
    ASSERT_EQ(stream.OpenReading(), VE_OK);
    VUUID read;
    ASSERT_EQ(read.ReadFromStream(&stream), VE_OK);
    EXPECT_EQ(read, indicator->GetUUID());
    int32 readVersion = 0;
    ASSERT_EQ(stream.GetLong(readVersion), VE_OK);
    EXPECT_EQ(uint32(readVersion), indicator->GetChangeCounter());
    stream.CloseReading();
    indicator->EndSession();
}

} // namespace
} // namespace vela
