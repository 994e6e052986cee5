// The bit and pin guide: every text it shows, counted to the character, and every choice
// that leaves it as it is.
#include "bit_guide.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace verdan::testing {
namespace {

// Characters, not bytes: "Не поддерживает" is Cyrillic.
std::size_t Utf8Length(const std::string& text) {
    std::size_t length = 0;
    // Each character has exactly one byte that is not of the form 10xxxxxx, so counting those
    // counts characters: " Не поддерживает " takes 31 bytes, 14 letters of two and 3 spaces, and
    // gives 17.
    for (const unsigned char c : text)
        length += (c & 0xC0) != 0x80;
    return length;
}

struct GuideCase {
    const char* Register;
    const char* Bit;
    std::optional<std::string> Text; // nullopt: the guide stays as it is
    // Characters in Text, counted apart from it: a space missing from both the guide and Text
    // passes the comparison but fails here. Rows without a text hold 0, which is not checked.
    std::size_t Length;
};

// Both choices match as exact text, so "02" is not "2" and "данных" is no register. An unlisted
// bit leaves the guide alone under "ДАННЫХ", but gives " Не поддерживает " under the other two
// registers.
const GuideCase GUIDE_CASES[] = {
    {"ДАННЫХ", "1", " Bit 2* = 1 :      Pin2", 23},
    {"ДАННЫХ", "2", " Bit 2* = 2 :      Pin3", 23},
    {"ДАННЫХ", "4", " Bit 2* = 4 :      Pin4", 23},
    {"ДАННЫХ", "8", " Bit 2* = 8 :      Pin5", 23},
    {"ДАННЫХ", "16", " Bit 2* = 16 :    Pin6", 22},
    {"ДАННЫХ", "32", " Bit 2* = 32 :    Pin7", 22},
    {"ДАННЫХ", "64", " Bit 2* = 64 :    Pin8", 22},
    {"ДАННЫХ", "128", " Bit 2* = 128 :   Pin9", 22},
    {"ДАННЫХ", "3", std::nullopt, 0},
    {"ДАННЫХ", "", std::nullopt, 0},
    {"ДАННЫХ", " 2", std::nullopt, 0},
    {"ДАННЫХ", "2 ", std::nullopt, 0},
    {"ДАННЫХ", "02", std::nullopt, 0},
    {"ДАННЫХ", "256", std::nullopt, 0},
    {"КОНТРОЛЯ", "1", " Bit 2* = 1 :     Pin1", 22},
    {"КОНТРОЛЯ", "2", " Bit 2* = 2 :     Pin14", 23},
    {"КОНТРОЛЯ", "4", " Bit 2* = 4 :     Pin16", 23},
    {"КОНТРОЛЯ", "8", " Bit 2* = 8 :     Pin17", 23},
    {"КОНТРОЛЯ", "16", " Не поддерживает ", 17},
    {"КОНТРОЛЯ", "128", " Не поддерживает ", 17},
    {"КОНТРОЛЯ", "02", " Не поддерживает ", 17},
    {"КОНТРОЛЯ", "", " Не поддерживает ", 17},
    {"ВХОДЫ", "8", " Bit 2* = 8:     Pin15", 22},
    {"ВХОДЫ", "16", " Bit 2* = 16:    Pin13", 22},
    {"ВХОДЫ", "32", " Bit 2* = 32:    Pin12", 22},
    {"ВХОДЫ", "64", " Bit 2* = 64:    Pin10", 22},
    {"ВХОДЫ", "128", " Bit 2* = 128:   Pin11", 22},
    {"ВХОДЫ", "1", " Не поддерживает ", 17},
    {"ВХОДЫ", "2", " Не поддерживает ", 17},
    {"ВХОДЫ", "4", " Не поддерживает ", 17},
    {"ВХОДЫ", " 8", " Не поддерживает ", 17},
    {"данных", "2", std::nullopt, 0},
    {"ДАНН", "2", std::nullopt, 0},
    {"ДАННЫХ ", "2", std::nullopt, 0},
    {"abc", "2", std::nullopt, 0},
    {"", "", std::nullopt, 0},
};

TEST(BitGuideTest, EveryChoiceGivesItsTextOrLeavesTheGuide) {
    for (const GuideCase& c : GUIDE_CASES) {
        // The quotes make an empty choice or a stray space, as in " 2", visible in a failure.
        SCOPED_TRACE(std::string("'") + c.Register + "' '" + c.Bit + "'");
        const std::optional<std::string> text = BitInfoText(c.Register, c.Bit);
        // Covers both kinds of row: nullopt equals only nullopt, so even an empty text fails where
        // the guide must stay.
        EXPECT_EQ(text, c.Text);
        // A failed EXPECT_EQ does not end the test, so either side may still be empty here.
        if (text && c.Text) {
            EXPECT_EQ(Utf8Length(*text), c.Length);
        }
    }
}

} // namespace
} // namespace verdan::testing
