#include "files/NameFrom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vela {
namespace {

std::string Repeat(const std::string& text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

bool IsContinuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

TEST(NameFrom, ANameThatFitsIsKeptWhole) {
    EXPECT_EQ(MakeNameFrom(".", "Foo.app", ".12-0-1~"), ".Foo.app.12-0-1~");
    EXPECT_EQ(MakeNameFrom({}, std::string(249, 'n'), "_1.txt"), std::string(249, 'n') + "_1.txt");
    EXPECT_EQ(MakeNameFrom(".", "", ".vel-XXXXXX"), "..vel-XXXXXX");
}

// Whatever it borrows and whatever follows it, a name made from another is at most 255 bytes, keeps what comes
// before and after whole, and keeps as much of the borrowed name as fits, cut at a character's start; bytes that
// are not UTF-8 are cut too, within the bound.
TEST(NameFrom, ABorrowedNameIsCutAtACharacterToFit) {
    struct Case {
        const char* what;
        std::string borrowed;
        bool utf8;
    };
    const std::vector<Case> cases = {
        {"ASCII", std::string(255, 'a'), true},
        {"two-byte characters", "x" + Repeat("\xc3\xa9", 127), true},
        {"three-byte characters", Repeat("\xe2\x82\xac", 85), true},
        {"four-byte characters", Repeat("\xf0\x9f\x98\x80", 63) + "abc", true},
        {"mixed", Repeat("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 25), true},
        {"bytes that are no UTF-8", std::string(255, '\xff'), false},
        {"continuation bytes alone", std::string(255, '\x80'), false},
        {"sequences cut short", Repeat("a\xe2\x82", 85), false},
    };
    const std::string afters[] = {".1-0-0~", ".4194304-4294967295-99~", ".vel-XXXXXX", "_12.txt", ""};
    for (const Case& c : cases) {
        for (const std::string& after : afters) {
            SCOPED_TRACE(std::string(c.what) + " then \"" + after + "\"");
            const std::string name = MakeNameFrom(".", c.borrowed, after);
            ASSERT_LE(name.size(), kMaxNameBytes);
            ASSERT_GE(name.size(), 1 + after.size());
            EXPECT_EQ(name[0], '.');
            EXPECT_EQ(name.substr(name.size() - after.size()), after);
            const std::string kept = name.substr(1, name.size() - 1 - after.size());
            EXPECT_EQ(c.borrowed.compare(0, kept.size(), kept), 0);
            // No more than the rest of one character is left out.
            EXPECT_GE(kept.size() + 3, std::min(c.borrowed.size(), kMaxNameBytes - 1 - after.size()));
            if (c.utf8 && kept.size() < c.borrowed.size()) {
                EXPECT_FALSE(IsContinuation(c.borrowed[kept.size()])) << kept.size();
            }
        }
    }
}

// The cut alone, at every size: never past the size, never inside a character of valid UTF-8.
TEST(NameFrom, TheCutKeepsWholeCharacters) {
    const std::string text = Repeat("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 3);
    for (size_t size = 0; size <= text.size() + 1; ++size) {
        SCOPED_TRACE(size);
        const size_t kept = CutNameLength(text, size);
        EXPECT_LE(kept, std::min(size, text.size()));
        EXPECT_GE(kept + 3, std::min(size, text.size()));
        if (kept < text.size()) {
            EXPECT_FALSE(IsContinuation(text[kept]));
        }
    }
    EXPECT_EQ(CutNameLength("", 0), 0u);
    EXPECT_EQ(CutNameLength("abc", 0), 0u);
}

// Before and after that leave no room keep nothing of the borrowed name: the name is then too long, as asked.
TEST(NameFrom, NoRoomKeepsNothingOfTheBorrowedName) {
    const std::string after(kMaxNameBytes, 'z');
    EXPECT_EQ(MakeNameFrom(".", "borrowed", after), "." + after);
}

} // namespace
} // namespace vela
