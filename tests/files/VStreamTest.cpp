/*
 * Tests the stream behaviour shared by VStream, using the in-memory VPtrStream. The tests cover
 * the rules for opening and closing, the sticky last error, positioning, giving bytes back, and
 * typed values with and without byte swapping. They also cover guessing the character set and
 * reading and writing text as a whole, by count and by line. Small helpers build readers over
 * given bytes and writers that grow in memory, and they encode UTF-16 and UTF-32 data by hand, so
 * the expected bytes do not come from the code under test. FaultyStream overrides the put and
 * flush hooks so that write failures and flush counts can be observed. Each RecordingRaiser is
 * created after the setup calls, so the codes it records can be compared with exactly the failures
 * the test provokes.
 */
#include "files/VStream.h"

#include "core/VString.h"
#include "files/VPtrStream.h"
#include "support/RecordingRaiser.h"
#include "values/VArrayString.h"
#include "values/VValue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vela {
namespace {

// The tests only compare the returned and stored errors against this value, so any code other than
// VE_OK would do.
constexpr VError kSomeWriteError = MakeVError(FourCC("POSX"), 28);

// The length comes from GetDataSize and not from a terminator, so embedded zero bytes, as in the
// UTF-16 and UTF-32 expectations, survive the comparison.
std::string Contents(const VPtrStream& stream) {
    return std::string(static_cast<const char*>(stream.GetDataPtr()), stream.GetDataSize());
}

// Takes exactly GetLength UTF-16 units, so zero units and the two halves of a surrogate pair are
// compared one by one rather than as a C string.
std::u16string Units(const VString& text) {
    return std::u16string(text.GetCPointer(), size_t(text.GetLength()));
}

// A reader over a copy of bytes, opened in the given character set.
std::unique_ptr<VPtrStream> Reader(const std::string& bytes, CharSet charSet = VTC_UTF_8) {
    auto stream = std::make_unique<VPtrStream>(bytes.data(), bytes.size());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void. The character set is set before opening so that the first read already decodes
    // with it.
    EXPECT_EQ(stream->SetCharSet(charSet), VE_OK);
    EXPECT_EQ(stream->OpenReading(), VE_OK);
    return stream;
}

std::unique_ptr<VPtrStream> Writer(CharSet charSet = VTC_UTF_8) {
    auto stream = std::make_unique<VPtrStream>();
    EXPECT_EQ(stream->SetCharSet(charSet), VE_OK);
    EXPECT_EQ(stream->OpenWriting(), VE_OK);
    return stream;
}

// Writes each 16-bit unit as two bytes, the high byte first when bigEndian is true. For example,
// U+00E9 becomes 00 E9 in big-endian and E9 00 in little-endian. No byte order mark is added
// unless the text starts with U+FEFF.
std::string UTF16(const std::u16string& text, bool bigEndian) {
    std::string bytes;
    for (char16_t c : text) {
        char high = char(c >> 8), low = char(c & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// Shifts of 0, 8, 16 and 24 put the least significant byte first, so U+010A becomes 0A 01 00 00.
// Tests use this to place a 0A byte inside a character that is not a line end.
std::string UTF32LE(const std::u32string& text) {
    std::string bytes;
    for (char32_t c : text)
        for (int shift = 0; shift < 32; shift += 8)
            bytes += char((c >> shift) & 0xFF);
    return bytes;
}

// A memory stream whose writes can be made to fail and whose flushes are counted.
class FaultyStream : public VPtrStream {
public:
    // When this is not VE_OK, every DoPutData call answers it without storing any bytes. This is
    // how the tests make a device fail part way through writing.
    VError fPutError = VE_OK;
    // Counts DoFlush calls. DoFlush never reaches the base class; it only counts and reports
    // success.
    int fFlushes = 0;

protected:
    VError DoPutData(const void* data, size_t count) override {
        return fPutError != VE_OK ? fPutError : VPtrStream::DoPutData(data, count);
    }
    VError DoFlush() override {
        ++fFlushes;
        return VE_OK;
    }
};

// ---- State

TEST(VStreamState, LastErrorIsStickyForEveryOperation) {
    using Operation = std::function<VError(VStream&)>;
    // Each case pairs a name, used in failure messages, with one call to make on a stream whose
    // last error is already set.
    struct Case {
        const char* name;
        Operation operation;
    };
    // Each reader first consumes all six bytes and then fails a seek of -10, which would land at
    // -4. This leaves VE_INVALID_PARAMETER stored on the stream. Every operation listed must then
    // answer that stored error and leave the position at 6 and the character set at UTF-8. This
    // includes calls that would otherwise do nothing, such as an unget of zero bytes.
    std::vector<Case> cases = {
        {"GetData",
         [](VStream& s) {
             char b[2];
             return s.GetData(b, 2);
         }},
        {"GetLong",
         [](VStream& s) {
             int32 v = 0;
             return s.GetLong(v);
         }},
        {"GetLongs",
         [](VStream& s) {
             int32 v[2];
             int32 n = 2;
             return s.GetLongs(v, &n);
         }},
        {"SetPos", [](VStream& s) { return s.SetPos(0); }},
        {"SetPosByOffset", [](VStream& s) { return s.SetPosByOffset(-1); }},
        {"UngetData", [](VStream& s) { return s.UngetData("x", 0); }},
        {"SetCharSet", [](VStream& s) { return s.SetCharSet(VTC_UTF_16_BigEndian); }},
        {"GetText",
         [](VStream& s) {
             VString t;
             return s.GetText(t);
         }},
        {"GetTextCount",
         [](VStream& s) {
             VString t;
             return s.GetText(t, 1);
         }},
        {"GetTextLine",
         [](VStream& s) {
             VString t;
             return s.GetTextLine(t);
         }},
        {"Guess", [](VStream& s) { return s.GuessCharSetFromLeadingBytes(VTC_UTF_16_BigEndian); }},
    };
    for (const Case& c : cases) {
        auto stream = Reader("abcdef");
        char all[6];
        ASSERT_EQ(stream->GetData(all, sizeof(all)), VE_OK);
        // Position 6 plus -10 is -4, before the start, so the seek is refused and its error stays
        // on the stream for the case's operation to meet.
        ASSERT_EQ(stream->SetPosByOffset(-10), VE_INVALID_PARAMETER);
        EXPECT_EQ(c.operation(*stream), VE_INVALID_PARAMETER) << c.name;
        EXPECT_EQ(stream->GetPos(), 6) << c.name;
        EXPECT_EQ(stream->GetCharSet(), VTC_UTF_8) << c.name;
        EXPECT_EQ(stream->GetLastError(), VE_INVALID_PARAMETER) << c.name;
    }

    // These are the write-side counterparts. After two bytes are written and a refused seek of -3
    // (2 - 3 = -1), each call, including Flush and SetSize, must answer the stored error. The data
    // must stay "ab" and the position must stay 2.
    std::vector<Case> writes = {
        {"PutData", [](VStream& s) { return s.PutData("xy", 2); }},
        {"PutLong", [](VStream& s) { return s.PutLong(7); }},
        {"PutWords",
         [](VStream& s) {
             int16 w[2] = {1, 2};
             return s.PutWords(w, 2);
         }},
        {"PutText", [](VStream& s) { return s.PutText(VString("text")); }},
        {"WriteBOM", [](VStream& s) { return s.WriteBOM(); }},
        {"SetSize", [](VStream& s) { return s.SetSize(0); }},
        {"Flush", [](VStream& s) { return s.Flush(); }},
    };
    for (const Case& c : writes) {
        auto stream = Writer();
        ASSERT_EQ(stream->PutData("ab", 2), VE_OK);
        ASSERT_EQ(stream->SetPosByOffset(-3), VE_INVALID_PARAMETER);
        EXPECT_EQ(c.operation(*stream), VE_INVALID_PARAMETER) << c.name;
        EXPECT_EQ(Contents(*stream), "ab") << c.name;
        EXPECT_EQ(stream->GetPos(), 2) << c.name;
    }
}

// Opening a stream that is already open is reported through the raiser once per attempt. Unlike a
// failed data operation, it does not become the last error, and the stream stays open for reading.
TEST(VStreamState, OpeningAnOpenStreamIsRefusedWithoutStoringTheError) {
    auto stream = Reader("abc");
    test::RecordingRaiser raised;
    EXPECT_EQ(stream->OpenReading(), VE_STREAM_ALREADY_OPENED);
    EXPECT_EQ(stream->OpenWriting(), VE_STREAM_ALREADY_OPENED);
    EXPECT_EQ(stream->GetLastError(), VE_OK);
    EXPECT_TRUE(stream->IsReading());
    EXPECT_EQ(raised.Codes(), (std::vector<VError>{VE_STREAM_ALREADY_OPENED, VE_STREAM_ALREADY_OPENED}));
}

TEST(VStreamState, RefusalsOfTheWrongDirection) {
    // expected is the code the call must answer and the raiser must record. stored tells whether
    // that code must also become the stream's last error.
    struct Case {
        const char* name;
        std::function<VError(VPtrStream&)> operation;
        VError expected;
        // The open, close and flush refusals here are only raised. The data, size and position
        // operations also keep their error on the stream.
        bool stored;
    };
    std::vector<Case> cases = {
        {"OpenReading write-only",
         [](VPtrStream& s) {
             // Marking the stream write-only before opening makes the request to open it for
             // reading fail.
             s.SetWriteOnly(true);
             return s.OpenReading();
         },
         VE_STREAM_CANNOT_READ, false},
        {"OpenWriting read-only",
         [](VPtrStream& s) {
             s.SetReadOnly(true);
             return s.OpenWriting();
         },
         VE_STREAM_CANNOT_WRITE, false},
        {"CloseReading closed", [](VPtrStream& s) { return s.CloseReading(); }, VE_STREAM_CANNOT_READ, false},
        {"CloseWriting closed", [](VPtrStream& s) { return s.CloseWriting(); }, VE_STREAM_CANNOT_WRITE, false},
        {"Flush closed", [](VPtrStream& s) { return s.Flush(); }, VE_STREAM_CANNOT_WRITE, false},
        {"GetData closed",
         [](VPtrStream& s) {
             char b;
             return s.GetData(&b, 1);
         },
         VE_STREAM_CANNOT_READ, true},
        {"PutData closed", [](VPtrStream& s) { return s.PutData("x", 1); }, VE_STREAM_CANNOT_WRITE, true},
        {"SetSize closed", [](VPtrStream& s) { return s.SetSize(1); }, VE_STREAM_CANNOT_WRITE, true},
        {"SetPos closed", [](VPtrStream& s) { return s.SetPos(0); }, VE_STREAM_NOT_OPENED, true},
        {"SetPosByOffset closed", [](VPtrStream& s) { return s.SetPosByOffset(0); }, VE_STREAM_NOT_OPENED, true},
        {"PutData reading",
         [](VPtrStream& s) {
             // The open succeeds; only the put in the wrong direction is refused.
             s.OpenReading();
             return s.PutData("x", 1);
         },
         VE_STREAM_CANNOT_WRITE, true},
        {"GetData writing",
         [](VPtrStream& s) {
             s.OpenWriting();
             char b;
             return s.GetData(&b, 1);
         },
         VE_STREAM_CANNOT_READ, true},
    };
    for (const Case& c : cases) {
        // A fresh stream per case, never opened unless the case opens it, so the "closed" cases
        // meet a stream that is not open.
        VPtrStream stream("abc", 3);
        test::RecordingRaiser raised;
        EXPECT_EQ(c.operation(stream), c.expected) << c.name;
        EXPECT_EQ(stream.GetLastError(), c.stored ? c.expected : VE_OK) << c.name;
        EXPECT_EQ(raised.Codes(), std::vector<VError>{c.expected}) << c.name;
    }
}

// After reading at position 4, closing and reopening puts the position back at 0.
TEST(VStreamState, ReopeningStartsAtZero) {
    VPtrStream stream("abcdef", 6);
    ASSERT_EQ(stream.OpenReading(), VE_OK);
    ASSERT_EQ(stream.SetPos(4), VE_OK);
    ASSERT_EQ(stream.CloseReading(), VE_OK);
    EXPECT_FALSE(stream.IsReading());
    ASSERT_EQ(stream.OpenReading(), VE_OK);
    EXPECT_EQ(stream.GetPos(), 0);
}

TEST(VStreamState, SignatureInEitherByteOrder) {
    // The first four bytes are checked against this signature. Their byte order also decides the
    // swap flag for the values that follow.
    constexpr uint32 kSignature = FourCC("JBlb");
    struct Case {
        const char* name;
        bool startSwapped;
        std::vector<uint8> bytes;
        VError expected;
        bool swapAfter;
        // Where the stream stands after the attempt. It is 4 after a matched signature, 0 after a
        // bad one, and 2 when the data holds only two bytes.
        int64 position;
    };
    // The cases call 'b','l','B','J' the machine order and 'J','B','l','b' the other order. The
    // other order turns swapping on, and the machine order turns it off even when it was on
    // before. Either way the long that follows decodes as 1, because its bytes are laid out like
    // the signature's.
    std::vector<Case> cases = {
        {"machine order", false, {'b', 'l', 'B', 'J', 1, 0, 0, 0}, VE_OK, false, 4},
        {"other order sets swap", false, {'J', 'B', 'l', 'b', 0, 0, 0, 1}, VE_OK, true, 4},
        {"other order clears swap", true, {'b', 'l', 'B', 'J', 1, 0, 0, 0}, VE_OK, false, 4},
        {"bad signature", false, {'X', 'B', 'l', 'b', 0, 0, 0, 1}, VE_STREAM_BAD_SIGNATURE, false, 0},
        {"too short", false, {'b', 'l'}, VE_STREAM_EOF, false, 2},
    };
    for (const Case& c : cases) {
        VPtrStream stream(c.bytes.data(), c.bytes.size());
        stream.SetNeedSwap(c.startSwapped);
        test::RecordingRaiser raised;
        EXPECT_EQ(stream.OpenReading(kSignature), c.expected) << c.name;
        EXPECT_EQ(stream.NeedSwap(), c.swapAfter) << c.name;
        EXPECT_EQ(stream.GetPos(), c.position) << c.name;
        // Even a failed signature check leaves the stream open for reading.
        EXPECT_TRUE(stream.IsReading()) << c.name;
        if (c.expected == VE_OK) {
            int32 value = 0;
            EXPECT_EQ(stream.GetLong(value), VE_OK) << c.name;
            EXPECT_EQ(value, 1) << c.name << ": what follows is read in the signature's order";
        }
        if (c.expected == VE_STREAM_BAD_SIGNATURE) {
            EXPECT_EQ(raised.Codes(), std::vector<VError>{VE_STREAM_BAD_SIGNATURE});
        }
    }
}

// With no error pending, CloseWriting calls DoFlush exactly once and then ends the writing state.
TEST(VStreamState, CloseWritingFlushesOnce) {
    FaultyStream stream;
    ASSERT_EQ(stream.OpenWriting(), VE_OK);
    ASSERT_EQ(stream.PutData("abc", 3), VE_OK);
    EXPECT_EQ(stream.CloseWriting(), VE_OK);
    EXPECT_EQ(stream.fFlushes, 1);
    EXPECT_FALSE(stream.IsWriting());
}

// The failed put leaves the position at 0 and stores the error. CloseWriting then skips the flush,
// answers the stored error and still closes the stream.
TEST(VStreamState, CloseWritingAfterAWriteErrorDoesNotFlushAndAnswersTheError) {
    FaultyStream stream;
    ASSERT_EQ(stream.OpenWriting(), VE_OK);
    stream.fPutError = kSomeWriteError;
    EXPECT_EQ(stream.PutData("abc", 3), kSomeWriteError);
    EXPECT_EQ(stream.GetPos(), 0);
    EXPECT_EQ(stream.CloseWriting(), kSomeWriteError);
    EXPECT_EQ(stream.fFlushes, 0);
    EXPECT_FALSE(stream.IsWriting());
}

// ---- Position

TEST(VStreamPosition, OffsetBeforeTheStartIsRefused) {
    auto stream = Reader("abcdef");
    ASSERT_EQ(stream->SetPos(3), VE_OK);
    test::RecordingRaiser raised;
    // Position 3 minus 5 would be -2, so the seek is refused, raised, stored, and the position
    // stays 3.
    EXPECT_EQ(stream->SetPosByOffset(-5), VE_INVALID_PARAMETER);
    EXPECT_EQ(stream->GetPos(), 3);
    EXPECT_EQ(stream->GetLastError(), VE_INVALID_PARAMETER);
    EXPECT_EQ(raised.Codes(), std::vector<VError>{VE_INVALID_PARAMETER});
}

TEST(VStreamPosition, OffsetsMoveThePosition) {
    auto stream = Reader("abcdef");
    ASSERT_EQ(stream->SetPos(3), VE_OK);
    EXPECT_EQ(stream->SetPosByOffset(-3), VE_OK);
    EXPECT_EQ(stream->GetPos(), 0);
    // From 0, an offset of 5 lands on the last of the six bytes, leaving 6 - 5 = 1 byte to read.
    EXPECT_EQ(stream->SetPosByOffset(5), VE_OK);
    EXPECT_EQ(stream->GetPos(), 5);
    EXPECT_EQ(stream->GetRemaining(), 1);
    // Adding INT64_MAX to 5 exceeds the int64 range, so the call fails instead of wrapping around
    // to a negative position.
    EXPECT_EQ(stream->SetPosByOffset(INT64_MAX), VE_INVALID_PARAMETER) << "an overflowing sum is refused";
    EXPECT_EQ(stream->GetPos(), 5);
}

TEST(VStreamPosition, NegativePositionIsRefused) {
    auto stream = Writer();
    EXPECT_EQ(stream->SetPos(-1), VE_INVALID_PARAMETER);
    EXPECT_EQ(stream->GetPos(), 0);
}

// ---- Bytes

TEST(VStreamBytes, UngetAfterTheEndLetsTheBytesBeReadAgain) {
    auto stream = Reader("01234567");
    char all[12] = {};
    size_t got = 0;
    // Asking for 12 of 8 bytes delivers the 8 and reports end of data. got tells how many bytes
    // actually arrived.
    ASSERT_EQ(stream->GetData(all, sizeof(all), &got), VE_STREAM_EOF);
    ASSERT_EQ(got, 8u);
    // Giving back the last four bytes moves the position from 8 to 4, so the next 4-byte read
    // delivers "4567" again.
    EXPECT_EQ(stream->UngetData(all + 4, 4), VE_OK);
    EXPECT_EQ(stream->GetLastError(), VE_OK) << "a successful unget clears the end of data";
    EXPECT_EQ(stream->GetPos(), 4);
    char again[4] = {};
    ASSERT_EQ(stream->GetData(again, sizeof(again)), VE_OK);
    EXPECT_EQ(std::string(again, 4), "4567");
}

TEST(VStreamBytes, UngetBeforeTheStartIsRefused) {
    auto stream = Reader("01234567");
    char two[2];
    ASSERT_EQ(stream->GetData(two, 2), VE_OK);
    test::RecordingRaiser raised;
    // After 2 bytes have been read, giving back 3 would move to -1. The unget is refused and
    // raised, and the position stays 2.
    EXPECT_EQ(stream->UngetData(two, 3), VE_STREAM_CANNOT_UNGET);
    EXPECT_EQ(stream->GetPos(), 2);
    EXPECT_EQ(raised.Codes(), std::vector<VError>{VE_STREAM_CANNOT_UNGET});
}

TEST(VStreamBytes, UngetLeavesOtherErrorsAndEmptyRequestsAlone) {
    auto stream = Reader("0123");
    char all[8];
    ASSERT_EQ(stream->GetData(all, sizeof(all)), VE_STREAM_EOF);
    // Giving back zero bytes does not clear a stored end of data.
    EXPECT_EQ(stream->UngetData(all, 0), VE_STREAM_EOF) << "nothing given back, the end stays";

    auto other = Reader("0123");
    ASSERT_EQ(other->GetData(all, 2), VE_OK);
    // A stored error other than end of data blocks the unget entirely: it answers that error and
    // the position stays at 2.
    ASSERT_EQ(other->SetPosByOffset(-9), VE_INVALID_PARAMETER);
    EXPECT_EQ(other->UngetData(all, 1), VE_INVALID_PARAMETER);
    EXPECT_EQ(other->GetPos(), 2);
}

TEST(VStreamBytes, HexBytesAreUpperCaseHighNibbleFirst) {
    auto stream = Writer();
    const char bytes[] = {0x00, char(0xAB), 0x7F, char(0xF0)};
    // Each byte becomes two upper-case digits, high nibble first: 0xAB gives "AB" and 0xF0 gives
    // "F0", so four bytes give eight characters.
    EXPECT_EQ(stream->PutHexBytes(bytes, sizeof(bytes)), VE_OK);
    EXPECT_EQ(Contents(*stream), "00AB7FF0");
}

TEST(VStreamBytes, PutContentIntoCopiesEverythingAndClosesTheSource) {
    std::string data;
    // 10000 letters cycling from 'a' to 'z', so a copy that is cut short, doubled or shifted shows
    // up in the comparison.
    for (int i = 0; i < 10000; ++i)
        data += char('a' + i % 26);
    VConstPtrStream source(data.data(), data.size());
    auto destination = Writer();
    ASSERT_EQ(destination->PutData(">", 1), VE_OK);

    // The copy is appended after the byte already in the destination, so the destination ends at 1
    // + 10000 = 10001. The source ends closed, and the destination stays open for its owner.
    EXPECT_EQ(source.PutContentInto(destination.get()), VE_OK);
    EXPECT_FALSE(source.IsReading());
    EXPECT_TRUE(destination->IsWriting());
    EXPECT_EQ(destination->GetPos(), 10001);
    EXPECT_EQ(Contents(*destination), ">" + data);
}

TEST(VStreamBytes, PutContentIntoAClosedDestinationFails) {
    VConstPtrStream source("abc", 3);
    VPtrStream destination;
    // Because the destination was never opened for writing, the copy answers the write refusal,
    // the source still ends closed, and no byte reaches the destination.
    EXPECT_EQ(source.PutContentInto(&destination), VE_STREAM_CANNOT_WRITE);
    EXPECT_FALSE(source.IsReading());
    EXPECT_EQ(destination.GetDataSize(), 0u);
}

// ---- Typed values

template <class T>
void CheckElementsRoundTrip(const std::vector<T>& values, VError (VStream::*put)(const T*, int32),
                            VError (VStream::*get)(T*, int32*)) {
    // For each swap setting, the values are written through put and the caller's array is checked
    // to be unchanged, so put must not swap the block in place. The test then checks that element
    // 1 is stored as its machine bytes, reversed only when swapping. Finally the stream is
    // reopened and read back through get, which must undo the swap.
    for (bool swap : {false, true}) {
        const std::vector<T> original = values;
        VPtrStream stream;
        stream.SetNeedSwap(swap);
        ASSERT_EQ(stream.OpenWriting(), VE_OK);
        ASSERT_EQ((stream.*put)(values.data(), int32(values.size())), VE_OK);
        EXPECT_EQ(values, original) << "the caller's block is left as it was";
        ASSERT_EQ(stream.GetDataSize(), values.size() * sizeof(T));

        // Element 1 as stored: the machine's bytes, reversed when swapping.
        std::vector<uint8> native(sizeof(T));
        // Element 1 is used so that the check looks beyond the start of the block; each list
        // passed in therefore needs at least two elements.
        std::memcpy(native.data(), &values[1], sizeof(T));
        if (swap) std::reverse(native.begin(), native.end());
        const uint8* stored = static_cast<const uint8*>(stream.GetDataPtr()) + sizeof(T);
        EXPECT_EQ(std::vector<uint8>(stored, stored + sizeof(T)), native) << "swap " << swap;

        ASSERT_EQ(stream.CloseWriting(), VE_OK);
        ASSERT_EQ(stream.OpenReading(), VE_OK);
        std::vector<T> back(values.size());
        // count goes in as the number of elements asked for and comes back as the number
        // delivered.
        int32 count = int32(back.size());
        ASSERT_EQ((stream.*get)(back.data(), &count), VE_OK);
        EXPECT_EQ(count, int32(values.size()));
        EXPECT_EQ(back, values) << "swap " << swap;
    }
}

TEST(VStreamTyped, ArraysRoundTripWithAndWithoutSwap) {
    // Each width gets a positive, a negative and a larger value, so a missed or doubled swap
    // changes the stored bytes or the values read back.
    CheckElementsRoundTrip<int16>({1, -2, 0x1234}, &VStream::PutWords, &VStream::GetWords);
    CheckElementsRoundTrip<int32>({1, -2, 0x12345678}, &VStream::PutLongs, &VStream::GetLongs);
    CheckElementsRoundTrip<int64>({1, -2, 0x123456789ABCDEF0}, &VStream::PutLong8s, &VStream::GetLong8s);
    CheckElementsRoundTrip<double>({1.5, -2.25, 1e300}, &VStream::PutReals, &VStream::GetReals);
}

TEST(VStreamTyped, SingleValuesFollowTheSwapFlag) {
    VPtrStream stream;
    // The expectations below put the most significant byte first: 0x0102 is stored as 01 02. 2.0
    // as an IEEE-754 double is 0x4000000000000000, which gives 40 followed by seven zero bytes,
    // for 2 + 4 + 8 + 8 = 22 bytes in all.
    stream.SetBigEndian();
    ASSERT_EQ(stream.OpenWriting(), VE_OK);
    ASSERT_EQ(stream.PutWord(0x0102), VE_OK);
    ASSERT_EQ(stream.PutLong(0x03040506), VE_OK);
    ASSERT_EQ(stream.PutLong8(0x0708090A0B0C0D0E), VE_OK);
    ASSERT_EQ(stream.PutReal(2.0), VE_OK);
    const std::string expected("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E"
                               "\x40\x00\x00\x00\x00\x00\x00\x00",
                               22);
    EXPECT_EQ(Contents(stream), expected);

    ASSERT_EQ(stream.CloseWriting(), VE_OK);
    // Reading uses the same swap flag as writing, so every value comes back exactly as it was put.
    ASSERT_EQ(stream.OpenReading(), VE_OK);
    uint16 word = 0;
    int32 longValue = 0;
    int64 long8 = 0;
    double real = 0;
    EXPECT_EQ(stream.GetWord(word), VE_OK);
    EXPECT_EQ(stream.GetLong(longValue), VE_OK);
    EXPECT_EQ(stream.GetLong8(long8), VE_OK);
    EXPECT_EQ(stream.GetReal(real), VE_OK);
    EXPECT_EQ(word, 0x0102);
    EXPECT_EQ(longValue, 0x03040506);
    EXPECT_EQ(long8, 0x0708090A0B0C0D0E);
    EXPECT_EQ(real, 2.0);

    // After SetLittleEndian, the test expects the swap flag to be off.
    stream.SetLittleEndian();
    EXPECT_FALSE(stream.NeedSwap());
}

TEST(VStreamTyped, ShortDataDeliversWholeElementsOnly) {
    // Ten bytes hold two whole little-endian int32 values and two spare bytes.
    auto stream = Reader(std::string("\x01\0\0\0\x02\0\0\0\x03\0", 10));
    int32 values[3] = {};
    int32 count = 3;
    // Only whole elements are delivered: count comes back as 2, and the two leftover bytes never
    // form a third value.
    EXPECT_EQ(stream->GetLongs(values, &count), VE_STREAM_EOF);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
}

TEST(VStreamTyped, NegativeCountsAreRefusedWithNothingMoved) {
    auto reader = Reader("abcdefgh");
    test::RecordingRaiser raised;
    int32 values[2] = {};
    int32 count = -1;
    // A negative count is refused before anything moves: count is set to 0 and the position stays
    // 0.
    EXPECT_EQ(reader->GetLongs(values, &count), VE_INVALID_PARAMETER);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(reader->GetPos(), 0);

    auto writer = Writer();
    const double reals[1] = {1.0};
    // The negative count for PutReals leaves the writer empty. Both refusals are raised, which
    // gives the two codes checked below.
    EXPECT_EQ(writer->PutReals(reals, -3), VE_INVALID_PARAMETER);
    EXPECT_EQ(writer->GetDataSize(), 0u);
    EXPECT_EQ(raised.Codes(), (std::vector<VError>{VE_INVALID_PARAMETER, VE_INVALID_PARAMETER}));
}

TEST(VStreamTyped, ArraysFromAStreamNotReadingDeliverNothing) {
    VPtrStream stream("abcdefgh", 8);
    int16 words[4] = {};
    int32 count = 4;
    // The stream was never opened, so no element is read and count is reset from 4 to 0.
    EXPECT_EQ(stream.GetWords(words, &count), VE_STREAM_CANNOT_READ);
    EXPECT_EQ(count, 0);
}

TEST(VStreamTyped, ValuesCarryTheirKind) {
    auto writer = Writer();
    // PutValue writes six header bytes and then the text as little-endian UTF-16 units. GetValue
    // turns the same twelve bytes back into a VString of kind VString::kKind.
    ASSERT_EQ(writer->PutValue(VString("abc")), VE_OK);
    std::string expected("\x0A\0\xFD\xFF\xFF\xFF"
                         "a\0b\0c\0",
                         12);
    EXPECT_EQ(Contents(*writer), expected);

    auto reader = Reader(expected);
    std::unique_ptr<VValue> value(reader->GetValue());
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(value->GetValueKind(), VString::kKind);
    EXPECT_EQ(Units(*static_cast<VString*>(value.get())), u"abc");

    // For a header it does not recognise, GetValue answers a null pointer rather than an error
    // code.
    auto unknown = Reader(std::string("\xF0\xFF\0\0", 4));
    EXPECT_EQ(unknown->GetValue(), nullptr);
}

// ---- Text

TEST(VStreamText, ByteOrderMarks) {
    struct Case {
        CharSet charSet;
        std::string mark;
    };
    // Each Unicode set writes its mark in that set's own byte order. The system default set and
    // ISO 8859-1 write nothing and still answer VE_OK.
    for (const Case& c :
         {Case{VTC_UTF_8, "\xEF\xBB\xBF"}, Case{VTC_UTF_16_BigEndian, "\xFE\xFF"},
          Case{VTC_UTF_16_LittleEndian, "\xFF\xFE"}, Case{VTC_UTF_32_BigEndian, std::string("\0\0\xFE\xFF", 4)},
          Case{VTC_UTF_32_LittleEndian, std::string("\xFF\xFE\0\0", 4)}, Case{VTC_SystemDefault, ""},
          Case{VTC_ISO8859_1, ""}}) {
        auto stream = Writer(c.charSet);
        EXPECT_EQ(stream->WriteBOM(), VE_OK) << c.charSet;
        EXPECT_EQ(Contents(*stream), c.mark) << c.charSet;
    }
}

TEST(VStreamText, GuessFromLeadingBytes) {
    struct Case {
        std::string bytes;
        CharSet defaultCharSet;
        CharSet expected;
        int64 position;
        // The tests expect bom to report whether a mark was found; it is preset to the opposite
        // value so that the check proves the call wrote it.
        bool bom;
    };
    // The four-byte mark FF FE 00 00 wins over the two-byte FF FE, which gives UTF-32
    // little-endian at position 4. Without a mark, a zero in the first or second byte picks big-
    // or little-endian UTF-16 and the position returns to 0. Data with no zero byte gives up a
    // 16-bit default for UTF-8 but keeps an 8-bit one. One byte or none keeps the default
    // unchanged.
    std::vector<Case> cases = {
        {std::string("\xFF\xFE\x41\0", 4), VTC_ISO8859_1, VTC_UTF_16_LittleEndian, 2, true},
        {"\xEF\xBB\xBF\x41", VTC_ISO8859_1, VTC_UTF_8, 3, true},
        {std::string("\xFE\xFF\0\x41", 4), VTC_ISO8859_1, VTC_UTF_16_BigEndian, 2, true},
        {std::string("\xFF\xFE\0\0", 4), VTC_ISO8859_1, VTC_UTF_32_LittleEndian, 4, true},
        {std::string("\0\0\xFE\xFF", 4), VTC_ISO8859_1, VTC_UTF_32_BigEndian, 4, true},
        {std::string("\0A\0B", 4), VTC_ISO8859_1, VTC_UTF_16_BigEndian, 0, false},
        {std::string("A\0B\0", 4), VTC_ISO8859_1, VTC_UTF_16_LittleEndian, 0, false},
        {"ABCD", VTC_UTF_16_LittleEndian, VTC_UTF_8, 0, false},
        {"ABCD", VTC_ISO8859_1, VTC_ISO8859_1, 0, false},
        {"A", VTC_ISO8859_1, VTC_ISO8859_1, 0, false},
        {"", VTC_UTF_16_BigEndian, VTC_UTF_16_BigEndian, 0, false},
    };
    for (const Case& c : cases) {
        auto stream = Reader(c.bytes, VTC_UTF_8);
        bool bom = !c.bom;
        EXPECT_EQ(stream->GuessCharSetFromLeadingBytes(c.defaultCharSet, false, &bom), VE_OK) << c.bytes;
        EXPECT_EQ(stream->GetCharSet(), c.expected) << c.bytes;
        EXPECT_EQ(stream->GetPos(), c.position) << c.bytes;
        EXPECT_EQ(bom, c.bom) << c.bytes;
        EXPECT_EQ(stream->GetLastError(), VE_OK) << c.bytes;
    }
}

TEST(VStreamText, GuessWithUTF8Detection) {
    // The 2047 'a' put the two bytes of é at indexes 2047 and 2048. A sequence cut at the end of
    // the sample must not count as invalid UTF-8.
    std::string cutAtTheSampleEnd = std::string(2047, 'a') + "\xC3\xA9zz"; // é straddles byte 2048
    struct Case {
        std::string bytes;
        CharSet expected;
    };
    for (const Case& c :
         {Case{"h\xC3\xA9llo", VTC_UTF_8}, Case{"h\xE9llo", VTC_ISO8859_1}, Case{cutAtTheSampleEnd, VTC_UTF_8},
          Case{UTF16(u"\uFEFFab", false), VTC_UTF_16_LittleEndian}, Case{UTF16(u"abcd", true), VTC_UTF_16_BigEndian}}) {
        auto stream = Reader(c.bytes, VTC_UTF_8);
        // With detection on, leading bytes that form valid UTF-8 select UTF-8 over the ISO 8859-1
        // default. The lone byte E9, which starts no valid sequence, keeps the default.
        EXPECT_EQ(stream->GuessCharSetFromLeadingBytes(VTC_ISO8859_1, true), VE_OK);
        EXPECT_EQ(stream->GetCharSet(), c.expected) << c.bytes.size();
        // Without a mark the position returns to 0; with the UTF-16 mark it stays after the 2 mark
        // bytes.
        EXPECT_LE(stream->GetPos(), 2) << "the sample is given back";
    }

    // With detection off, valid UTF-8 without a mark keeps the default set.
    auto withoutDetection = Reader("h\xC3\xA9llo", VTC_UTF_8);
    EXPECT_EQ(withoutDetection->GuessCharSetFromLeadingBytes(VTC_ISO8859_1, false), VE_OK);
    EXPECT_EQ(withoutDetection->GetCharSet(), VTC_ISO8859_1);
}

TEST(VStreamText, PutTextRewritesLineEndsByMode) {
    struct Case {
        ECarriageReturnMode mode;
        std::string expected;
    };
    // The input holds a CR, an LF and a CR LF. The CRLF, CR and LF modes rewrite all three into
    // their own ending, while native mode leaves the text exactly as given.
    for (const Case& c : {Case{eCRM_NATIVE, "a\rb\nc\r\nd"}, Case{eCRM_CRLF, "a\r\nb\r\nc\r\nd"},
                          Case{eCRM_CR, "a\rb\rc\rd"}, Case{eCRM_LF, "a\nb\nc\nd"}}) {
        auto stream = Writer();
        stream->SetCarriageReturnMode(c.mode);
        EXPECT_EQ(stream->PutText(VString("a\rb\nc\r\nd")), VE_OK);
        EXPECT_EQ(Contents(*stream), c.expected) << c.mode;
    }
}

TEST(VStreamText, PutTextEncodesInTheStreamsCharacterSet) {
    auto utf8 = Writer(VTC_UTF_8);
    // é (U+00E9) is two UTF-8 bytes, C3 A9, and the emoji outside the 16-bit range takes four.
    ASSERT_EQ(utf8->PutText(VString(u"h\u00E9\U0001F600")), VE_OK);
    EXPECT_EQ(Contents(*utf8), "h\xC3\xA9\xF0\x9F\x98\x80");

    auto utf16 = Writer(VTC_UTF_16_BigEndian);
    ASSERT_EQ(utf16->PutText(VString(u"h\u00E9")), VE_OK);
    // In UTF-16 big-endian, h and é become 00 68 and 00 E9, with no mark written.
    EXPECT_EQ(Contents(*utf16), std::string("\0h\0\xE9", 4));
}

TEST(VStreamText, LongTextWithLineEndsKeepsSurrogatePairsWhole) {
    // Line ends make the text go through the rewriting window; the "xyz" prefix puts a high surrogate
    // last in the first window (unit 8191).
    std::u16string source = u"xyz";
    std::u16string expected = u"xyz";
    // Each repetition adds six units: a, b, CR, LF and a surrogate pair. The expected text has LF
    // where the source has CR LF, which is how a new writer rewrites line ends according to these
    // expectations. Unit 8191 is 3 + 6 × 1364 + 4, the fifth unit of a repetition, which is the
    // high surrogate.
    for (int i = 0; i < 3000; ++i) {
        source += u"ab\r\n\U0001F600";
        expected += u"ab\n\U0001F600";
    }
    auto stream = Writer(VTC_UTF_8);
    ASSERT_EQ(stream->PutText(VString(source.c_str())), VE_OK);
    // Decoding the UTF-8 output back into 16-bit units shows whether any pair was split at the
    // window edge.
    VString back(stream->GetDataPtr(), stream->GetDataSize(), VTC_UTF_8);
    EXPECT_EQ(Units(back), expected);
}

TEST(VStreamText, GetTextReadsToTheEndAcrossChunks) {
    // The 4095 'x' put the three bytes of the euro sign at 4095 to 4097, so the decoder must keep
    // the partial character until the next chunk arrives.
    std::string bytes = std::string(4095, 'x') + "\xE2\x82\xAC" + std::string(5000, 'y'); // € across 4096
    auto stream = Reader(bytes);
    VString text(">");
    // GetText appends, so the '>' already in the string stays first.
    EXPECT_EQ(stream->GetText(text), VE_OK);
    EXPECT_EQ(Units(text), u">" + std::u16string(4095, u'x') + u"\u20AC" + std::u16string(5000, u'y'));
    // 4095 + 3 + 5000 = 9098 bytes, all consumed.
    EXPECT_EQ(stream->GetPos(), int64(bytes.size()));
}

TEST(VStreamText, GetTextReportsAnUnfinishedCharacter) {
    // The last two bytes begin a three-byte UTF-8 sequence that the data never finishes.
    auto stream = Reader("ab\xE2\x82");
    test::RecordingRaiser raised;
    VString text;
    EXPECT_EQ(stream->GetText(text), VE_STREAM_TEXT_CONVERSION_FAILURE);
    // The complete characters before the broken sequence are still delivered. The failure is
    // raised with a single parameter that carries the message text.
    EXPECT_EQ(Units(text), u"ab");
    std::vector<test::RecordingRaiser::Raised> all = raised.All();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().code, VE_STREAM_TEXT_CONVERSION_FAILURE);
    ASSERT_EQ(all.back().params.size(), 1u);
    EXPECT_EQ(all.back().params[0].second, u"unterminated unicode conversion.");
}

TEST(VStreamText, GetTextOfACountOfCharacters) {
    std::string thirtyOne(31, 'a');
    struct Case {
        const char* name;
        std::string bytes;
        int32 count;
        bool acceptMore;
        std::u16string expected;
        int64 position;
        VError result;
    };
    // In "multi-byte", h, é and l take 1 + 2 + 1 = 4 bytes. In the split case, 31 'a', the
    // three-byte euro sign and b give 33 characters ending at byte 35. A count of 1 on the
    // four-byte emoji delivers both surrogate units. With acceptMore, everything decoded is kept.
    // Asking for more than exists gives what there is plus end of data, and a count of 0 reads
    // nothing.
    std::vector<Case> cases = {
        {"multi-byte", "h\xC3\xA9llo", 3, false, u"h\u00E9l", 4, VE_OK},
        {"character split between reads", thirtyOne + "\xE2\x82\xAC" + "bc", 33, false,
         std::u16string(31, u'a') + u"\u20ACb", 35, VE_OK},
        {"more decoded than asked", "abcdef", 2, false, u"ab", 2, VE_OK},
        {"more decoded than asked, kept", "abcdef", 2, true, u"abcdef", 6, VE_OK},
        {"pair not split", "\xF0\x9F\x98\x80x", 1, false, u"\U0001F600", 4, VE_OK},
        {"fewer than asked", "ab", 5, false, u"ab", 2, VE_STREAM_EOF},
        {"nothing asked", "ab", 0, false, u"", 0, VE_OK},
    };
    for (const Case& c : cases) {
        auto stream = Reader(c.bytes);
        VString text;
        EXPECT_EQ(stream->GetText(text, c.count, c.acceptMore), c.result) << c.name;
        EXPECT_EQ(Units(text), c.expected) << c.name;
        EXPECT_EQ(stream->GetPos(), c.position) << c.name;
    }
}

// Texts in sets whose decoder carries a state from byte to byte (shift sequences, base64 runs), with a
// stateless multi-byte set beside them.
struct StatefulText {
    const char* name;
    CharSet charSet;
    std::string bytes;
    std::u16string text;
};

std::vector<StatefulText> StatefulTexts() {
    // The same short Japanese text in several encodings. The UTF-7 cases include "+-", which
    // decodes to a plain '+', and a run that holds a surrogate pair.
    return {
        {"ISO-2022-JP", VTC_ISO2022JP, "\x1b$BF|K\\$+$J\x1b(Babc", u"\u65E5\u672C\u304B\u306Aabc"},
        {"ISO-2022-JP, shifts between characters", VTC_ISO2022JP, "a\x1b$BF|\x1b(Bb\x1b$BK\\$+$J\x1b(Bxyz",
         u"a\u65E5b\u672C\u304B\u306Axyz"},
        {"UTF-7", VTC_UTF_7, "+ZeVnLDBLMGo-abc", u"\u65E5\u672C\u304B\u306Aabc"},
        {"UTF-7, runs and a pair", VTC_UTF_7, "a+ZeU-b+2D3eAGcsMEswag-xyz", u"a\u65E5b\U0001F600\u672C\u304B\u306Axyz"},
        {"UTF-7, escaped plus", VTC_UTF_7, "1+-2=3 +ZeVnLA-", u"1+2=3 \u65E5\u672C"},
        {"Shift_JIS", VTC_ShiftJIS,
         "\x93\xfa\x96\x7b\x82\xa9\x82\xc8"
         "abc",
         u"\u65E5\u672C\u304B\u306Aabc"},
    };
}

TEST(VStreamText, StatefulSetsReadByAnyCount) {
    for (const StatefulText& c : StatefulTexts()) {
        // Counts run from 1 to one past the text length, so the last count always asks for more
        // than exists.
        for (int32 count = 1; count <= int32(c.text.size()) + 1; ++count) {
            SCOPED_TRACE(std::string(c.name) + ", count " + std::to_string(count));
            auto stream = Reader(c.bytes, c.charSet);
            std::u16string all;
            // The guard ends the loop after 100 reads in case a stream never reports an error.
            for (int guard = 0; guard < 100 && stream->GetLastError() == VE_OK; ++guard) {
                VString piece;
                VError error = stream->GetText(piece, count);
                std::u16string units = Units(piece);
                size_t start = all.size();
                all += units;
                if (error != VE_OK) break;
                // A count never cuts a surrogate pair: it may give one unit more.
                size_t expected = std::min(c.text.size() - start, size_t(count));
                // A unit masked with 0xFC00 equals 0xDC00 only for a low surrogate, U+DC00 to
                // U+DFFF.
                bool pairKeptWhole = units.size() == expected + 1 && (units.back() & 0xFC00) == 0xDC00;
                if (!pairKeptWhole) {
                    ASSERT_EQ(units.size(), expected) << "a count is a count";
                }
            }
            // The pieces joined must rebuild the whole text, and the last read must have consumed
            // every byte.
            EXPECT_EQ(all, c.text);
            EXPECT_EQ(stream->GetPos(), int64(c.bytes.size()));
        }
    }
}

TEST(VStreamText, ADamagedSequenceLosesNothingWhenReadByCounts) {
    // A lead byte whose follower is not a trail byte decodes to the set's substitute, and the follower
    // to itself: both may come with one count, but none goes missing or comes twice.
    struct Case {
        const char* name;
        CharSet charSet;
        std::string bytes;
    };
    const Case cases[] = {
        {"EUC-KR lead before LF", VTC_EUC_KR, "\xc7\xd1\xbd\nab\xbd\x0b"},
        {"Shift_JIS lead before CR LF", VTC_ShiftJIS, "\x82\r\nx"},
        {"ISO-2022-JP escape cut by LF", VTC_ISO2022JP, "a\x1b$\nb\x1b$BF\n\x1b(Bc"},
        {"UTF-7 run cut by LF", VTC_UTF_7, "+ZeV\n+Z\r\nz"},
    };
    for (const Case& c : cases) {
        auto whole = Reader(c.bytes, c.charSet);
        VString expected;
        // The whole-text read is the reference. Reads by counts of 1, 2 and 3 must give the same
        // units in the same order and finish at end of data.
        ASSERT_EQ(whole->GetText(expected), VE_OK) << c.name;
        for (int32 count = 1; count <= 3; ++count) {
            SCOPED_TRACE(std::string(c.name) + ", count " + std::to_string(count));
            auto stream = Reader(c.bytes, c.charSet);
            VString all;
            // GetText appends to all, so each counted piece joins the previous ones directly.
            for (int guard = 0; guard < 100 && stream->GetLastError() == VE_OK; ++guard)
                stream->GetText(all, count);
            EXPECT_EQ(Units(all), Units(expected));
            EXPECT_EQ(stream->GetLastError(), VE_STREAM_EOF);
        }
    }
}

TEST(VStreamText, ACountedReadGivesItsCountUntilTheEnd) {
    // Found by fuzzing: shifts and escapes that are not valid, whose substitutes come with the characters
    // after them. A substitute counts like any other character, and what the decoder gave beyond the count
    // begins the next read.
    const std::string cases[] = {
        std::string("\x3b\x24\x42\x46\x7c\x4b\x5c\x1b\x28\x42\x0a\x1b\x24\xbe\xdb\xd4\xd1\x4a\x1b\x28"
                    "\x42\x0d\x0a",
                    23),
        std::string("\x00\x00\x00\x00\x00\x00\x1b\x1b\x28\x31\x38\x30\x33\x30\x24\x2b\x24\x4a\x83\x67\x1b"
                    "\x28\x42\x0d\x0a",
                    25),
    };
    // For counts 1 to 32, each piece must hold exactly count units unless it completes a surrogate
    // pair. The last piece, which comes with end of data, must be shorter than count.
    for (size_t n = 0; n < std::size(cases); ++n) {
        const std::string& bytes = cases[n];
        auto whole = Reader(bytes, VTC_ISO2022JP);
        VString expected;
        ASSERT_EQ(whole->GetText(expected), VE_OK);
        for (int32 count = 1; count <= 32; ++count) {
            SCOPED_TRACE("case " + std::to_string(n) + ", count " + std::to_string(count));
            auto stream = Reader(bytes, VTC_ISO2022JP);
            VString all;
            VError error = VE_OK;
            for (int guard = 0; guard < 100 && error == VE_OK; ++guard) {
                VString piece;
                error = stream->GetText(piece, count);
                std::u16string units = Units(piece);
                bool pairKeptWhole = int32(units.size()) == count + 1 && (units.back() & 0xFC00) == 0xDC00;
                if (error == VE_OK && !pairKeptWhole) {
                    EXPECT_EQ(int32(units.size()), count) << "after " << all.GetLength() << " units";
                }
                if (error != VE_OK) {
                    EXPECT_LT(int32(units.size()), count) << "the end comes short of the count";
                }
                all.AppendString(piece);
            }
            EXPECT_EQ(error, VE_STREAM_EOF);
            EXPECT_EQ(Units(all), Units(expected));
        }
    }
}

TEST(VStreamText, CharactersDecodedBeyondACountBeginTheNextLine) {
    // The third count ends inside the substitutes of a damaged escape; the line read after it takes the rest.
    const std::string bytes("\x3b\x24\x42\x46\x7c\x4b\x5c\x1b\x28\x42\x0a\x1b\x24\xbe\xdb\xd4\xd1\x4a\x1b\x28"
                            "\x42\x0d\x0a",
                            23);
    auto whole = Reader(bytes, VTC_ISO2022JP);
    VString first, second, end;
    // The reference splits the data into its first two lines with GetTextLine.
    ASSERT_EQ(whole->GetTextLine(first), VE_OK);
    ASSERT_EQ(whole->GetTextLine(second), VE_OK);
    auto stream = Reader(bytes, VTC_ISO2022JP);
    VString start;
    ASSERT_EQ(stream->GetTextLine(start), VE_OK);
    EXPECT_EQ(Units(start), Units(first));
    VString head, rest;
    // Two counted characters followed by a line read must equal the reference's second line. The
    // characters decoded beyond the count must therefore wait for GetTextLine, neither lost nor
    // repeated.
    ASSERT_EQ(stream->GetText(head, 2), VE_OK);
    ASSERT_EQ(stream->GetTextLine(rest), VE_OK);
    head.AppendString(rest);
    EXPECT_EQ(Units(head), Units(second));
}

TEST(VStreamText, StatefulSetsReadWhole) {
    for (const StatefulText& c : StatefulTexts()) {
        SCOPED_TRACE(c.name);
        auto stream = Reader(c.bytes, c.charSet);
        VString text;
        EXPECT_EQ(stream->GetText(text), VE_OK);
        // A single whole read must produce the expected text for every set.
        EXPECT_EQ(Units(text), c.text);
    }
}

TEST(VStreamText, ARepositionedStreamDecodesAfresh) {
    // The first read leaves the decoder in the two-byte shift; read again from the start, the ASCII
    // letters must not be taken for the second half of a kanji.
    auto stream = Reader("abc\x1b$BF|", VTC_ISO2022JP);
    VString first;
    ASSERT_EQ(stream->GetText(first), VE_OK);
    EXPECT_EQ(Units(first), u"abc\u65E5");
    // SetPos must reset the decoder's shift state as well as the byte position.
    ASSERT_EQ(stream->SetPos(0), VE_OK);
    VString again;
    EXPECT_EQ(stream->GetText(again, 3), VE_OK);
    EXPECT_EQ(Units(again), u"abc");
}

TEST(VStreamText, GetTextOfACountInUTF16) {
    // Five bytes are two whole little-endian units plus one byte of the third.
    auto little = Reader(UTF16(u"abc", false).substr(0, 5), VTC_UTF_16_LittleEndian);
    VString text("<");
    // The two whole characters are appended after '<', and end of data is reported.
    EXPECT_EQ(little->GetText(text, 3), VE_STREAM_EOF) << "two and a half characters are not three";
    EXPECT_EQ(Units(text), u"<ab");
    EXPECT_EQ(little->GetPos(), 4) << "the odd byte is given back";

    // é and x take 2 + 2 = 4 bytes in big-endian, so a count of 2 stops at position 4 with y and z
    // left.
    auto big = Reader(UTF16(u"\u00E9xyz", true), VTC_UTF_16_BigEndian);
    VString two;
    EXPECT_EQ(big->GetText(two, 2), VE_OK);
    EXPECT_EQ(Units(two), u"\u00E9x");
    EXPECT_EQ(big->GetPos(), 4);
}

TEST(VStreamText, CountsFromDamagedDataDoNotReserveMemory) {
    auto stream = Reader(UTF16(u"hi", false), VTC_UTF_16_LittleEndian);
    VString text;
    // A count near the int32 maximum over four bytes still delivers "hi" with end of data. The
    // small capacity shows the count is not used to reserve space up front.
    EXPECT_EQ(stream->GetText(text, 0x7FFFFFF0), VE_STREAM_EOF);
    EXPECT_EQ(Units(text), u"hi");
    EXPECT_LT(text.GetCapacity(), 1000);
}

// Reads lines until end of data. Each line goes into a VString preset to "stale", so a call that
// fails to replace its content would show. The end-of-data call must leave the string empty. Any
// other error is reported and stops the loop, and 100 reads is the limit.
std::vector<std::u16string> ReadLines(VStream& stream, bool keepEndOfLine, const UniChar* endOfLine = nullptr) {
    std::vector<std::u16string> lines;
    for (int guard = 0; guard < 100; ++guard) {
        VString line("stale");
        VError error = stream.GetTextLine(line, keepEndOfLine, endOfLine);
        if (error == VE_STREAM_EOF) {
            EXPECT_TRUE(line.IsEmpty());
            break;
        }
        EXPECT_EQ(error, VE_OK);
        if (error != VE_OK) break;
        lines.push_back(Units(line));
    }
    return lines;
}

TEST(VStreamTextLine, EndsOfLine) {
    using Lines = std::vector<std::u16string>;
    struct Case {
        std::string bytes;
        bool keep;
        Lines expected;
    };
    // CR, LF and CR LF each end one line, so "c\r\n" counts once. Whatever the input used, a kept
    // end comes back as a single CR, and a last line without an end also gets one. "\n\r\n\r"
    // gives three empty lines (LF, CR LF, CR), and empty input gives no lines.
    std::vector<Case> cases = {
        {"a\rb\nc\r\nd", false, {u"a", u"b", u"c", u"d"}},
        {"a\rb\nc\r\nd", true, {u"a\r", u"b\r", u"c\r", u"d\r"}},
        {"\n\r\n\r", false, {u"", u"", u""}},
        {"\n\n", true, {u"\r", u"\r"}},
        {"last line without end", false, {u"last line without end"}},
        {"h\xC3\xA9\n\xE2\x82\xAC", false, {u"h\u00E9", u"\u20AC"}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        auto stream = Reader(c.bytes);
        EXPECT_EQ(ReadLines(*stream, c.keep), c.expected) << c.bytes;
        EXPECT_EQ(stream->GetLastError(), VE_STREAM_EOF) << "the call at the very end answers 200";
    }
}

TEST(VStreamTextLine, ChunkBoundaries) {
    std::string x255(255, 'x');
    std::u16string ux255(255, u'x');
    using Lines = std::vector<std::u16string>;
    struct Case {
        const char* name;
        std::string bytes;
        Lines expected;
    };
    // The 255 'x' put the line end at index 255, where these cases expect a chunk edge. A CR last
    // in one chunk must wait for the next chunk to learn whether an LF follows. A UTF-8 character
    // split there must be joined, and a 1000-byte line spans several chunks.
    std::vector<Case> cases = {
        {"CR LF split", x255 + "\r\nnext", {ux255, u"next"}},
        {"CR at the edge alone", x255 + "\rnext", {ux255, u"next"}},
        {"LF at the edge", x255 + "\n\nnext", {ux255, u"", u"next"}},
        {"CR LF at the very end", x255 + "\r\n", {ux255}},
        {"character split", x255 + "\xC3\xA9\n", {ux255 + u"\u00E9"}},
        {"long line", std::string(1000, 'y') + "\r\nz", {std::u16string(1000, u'y'), u"z"}},
    };
    for (const Case& c : cases) {
        auto stream = Reader(c.bytes);
        EXPECT_EQ(ReadLines(*stream, false), c.expected) << c.name;
    }

    auto positioned = Reader(x255 + "\r\nnext");
    VString line;
    ASSERT_EQ(positioned->GetTextLine(line), VE_OK);
    // 255 characters plus the CR LF is 255 + 2 = 257 bytes, even though the reader may have taken
    // more.
    EXPECT_EQ(positioned->GetPos(), 257) << "what follows the line end is given back";
}

TEST(VStreamTextLine, StatefulSetsCarryTheirStateOverLineEnds) {
    using Lines = std::vector<std::u16string>;
    const std::u16string nihon = u"\u65E5\u672C", kana = u"\u304B\u306A";
    struct Case {
        const char* name;
        CharSet charSet;
        std::string bytes;
        Lines expected;
    };
    // In both ISO-2022-JP and UTF-7, a line end closes the shift or run even without a closing
    // escape or '-', so the next line starts in the default state. Each kept end comes back as a
    // single CR.
    std::vector<Case> cases = {
        {"ISO-2022-JP, back to ASCII before each end",
         VTC_ISO2022JP,
         "\x1b$BF|K\\\x1b(B\n\x1b$B$+$J\x1b(B\nabc",
         {nihon, kana, u"abc"}},
        {"ISO-2022-JP, a line end closes the shift",
         VTC_ISO2022JP,
         "\x1b$BF|K\\\nabc\r\n\x1b$B$+$J\r\nxy",
         {nihon, u"abc", kana, u"xy"}},
        {"ISO-2022-JP, CR at a chunk edge",
         VTC_ISO2022JP,
         "\x1b$B" + std::string(252, '$') + "\r\nab",
         {std::u16string(126, u'\u3044'), u"ab"}}, // "$$" is a kana in the two-byte shift
        {"UTF-7, a line end closes the run", VTC_UTF_7, "+ZeVnLA\n+MEswag\nabc", {nihon, kana, u"abc"}},
        {"UTF-7, CR LF", VTC_UTF_7, "+ZeVnLA\r\n+MEswag-\r\n+-", {nihon, kana, u"+"}},
    };
    for (const Case& c : cases) {
        auto stream = Reader(c.bytes, c.charSet);
        EXPECT_EQ(ReadLines(*stream, false), c.expected) << c.name;
        auto kept = Reader(c.bytes, c.charSet);
        Lines withEnds;
        for (const std::u16string& line : c.expected)
            withEnds.push_back(line + u"\r");
        EXPECT_EQ(ReadLines(*kept, true), withEnds) << c.name << ", ends kept";
    }
}

TEST(VStreamTextLine, UTF16ComparesWholeUnits) {
    std::u16string x255(255, u'x');
    struct Case {
        const char* name;
        std::u16string text;
        bool bigEndian;
        std::vector<std::u16string> expected;
    };
    // Line ends are found as whole 16-bit units, so units whose bytes are 0A or 0D, such as
    // U+0A0D, do not end a line. In the last case, 255 'x' fill 510 bytes, so the CR sits at 510
    // and 511 and the LF at 512 and 513.
    std::vector<Case> cases = {
        {"little-endian", u"a\r\nb\nc", false, {u"a", u"b", u"c"}},
        {"big-endian", u"a\r\nb\nc", true, {u"a", u"b", u"c"}},
        {"bytes 0A and 0D inside other units", u"\u0A0D\u0D0A\n\u010A", false, {u"\u0A0D\u0D0A", u"\u010A"}},
        {"CR LF split at 512 bytes", x255 + u"\r\ny", false, {x255, u"y"}},
    };
    for (const Case& c : cases) {
        auto stream = Reader(UTF16(c.text, c.bigEndian), c.bigEndian ? VTC_UTF_16_BigEndian : VTC_UTF_16_LittleEndian);
        EXPECT_EQ(ReadLines(*stream, false), c.expected) << c.name;
    }
}

TEST(VStreamTextLine, UTF32ComparesWholeUnits) {
    // U+010A holds a 0A byte: a byte-wise scan would cut the line inside it.
    auto stream = Reader(UTF32LE(U"a\n\u010Ab"), VTC_UTF_32_LittleEndian);
    EXPECT_EQ(ReadLines(*stream, false), (std::vector<std::u16string>{u"a", u"\u010Ab"}));
}

TEST(VStreamTextLine, ExplicitEndOfLine) {
    const UniChar semicolon = u';';
    auto bytes = Reader("a;b\nc;d");
    // For a byte set, the given character replaces CR and LF as the line end, so "b\nc" stays one
    // line.
    EXPECT_EQ(ReadLines(*bytes, false, &semicolon), (std::vector<std::u16string>{u"a", u"b\nc", u"d"}));

    auto kept = Reader("a;b");
    // A kept end is the given character itself, while the final line without it gets a CR.
    EXPECT_EQ(ReadLines(*kept, true, &semicolon), (std::vector<std::u16string>{u"a;", u"b\r"}));

    auto wide = Reader(UTF16(u"a;b\nc", false), VTC_UTF_16_LittleEndian);
    EXPECT_EQ(ReadLines(*wide, false, &semicolon), (std::vector<std::u16string>{u"a", u"b", u"c"}))
        << "16-bit sets also end at LF";
}

TEST(VStreamTextLine, NonASCIIEndOfLineIsRefusedForByteSets) {
    const UniChar eAcute = 0xE9;
    auto stream = Reader("caf\xC3\xA9 au lait");
    VString line;
    // For byte sets the end character must be ASCII. é is refused before anything is read, so the
    // position stays 0.
    EXPECT_EQ(stream->GetTextLine(line, false, &eAcute), VE_INVALID_PARAMETER);
    EXPECT_EQ(stream->GetPos(), 0);

    auto wide = Reader(UTF16(u"caf\u00E9!", false), VTC_UTF_16_LittleEndian);
    // In UTF-16, U+00E9 is compared as a whole unit, so it splits "caf" from "!".
    EXPECT_EQ(ReadLines(*wide, false, &eAcute), (std::vector<std::u16string>{u"caf", u"!"}))
        << "16-bit sets compare the whole character";
}

} // namespace
} // namespace vela

namespace vela {
namespace {

std::vector<std::u16string> Fields(const VArrayString& fields) {
    std::vector<std::u16string> out;
    // VArrayString is indexed from 1 to GetCount inclusive.
    for (int32 i = 1; i <= fields.GetCount(); ++i) {
        VString field;
        fields.GetString(field, i);
        out.push_back(Units(field));
    }
    return out;
}

TEST(VStreamTextLine, TabSeparatedLinesGiveOneFieldMoreThanTabs) {
    auto stream = Reader("a\t\tb\n\tx\t\nlast", VTC_UTF_8);
    VArrayString fields;
    fields.AppendString(VString("stale"));
    // Each tab separates two fields, so n tabs give n + 1 fields, empty ones included. The array
    // is replaced rather than appended to, so "stale" disappears.
    EXPECT_EQ(stream->GetTTRLine(fields), VE_OK);
    EXPECT_EQ(Fields(fields), (std::vector<std::u16string>{u"a", u"", u"b"}));
    EXPECT_EQ(stream->GetTTRLine(fields), VE_OK);
    EXPECT_EQ(Fields(fields), (std::vector<std::u16string>{u"", u"x", u""}));
    EXPECT_EQ(stream->GetTTRLine(fields), VE_OK);
    EXPECT_EQ(Fields(fields), (std::vector<std::u16string>{u"last"}));
    // At end of data the call answers VE_STREAM_EOF and leaves a single empty field.
    EXPECT_EQ(stream->GetTTRLine(fields), VE_STREAM_EOF);
    EXPECT_EQ(Fields(fields), (std::vector<std::u16string>{u""}));
}

} // namespace
} // namespace vela
