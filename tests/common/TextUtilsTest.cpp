/*
 * Checks the text helpers: which texts count as integers or numbers, splitting that keeps empty
 * items, and two clock formats.
 */
#include "common/TextUtils.h"

#include <gtest/gtest.h>

using namespace zarn;

TEST(TextUtils, IntegerAndNumberTexts) {
    struct Case {
        const char* text;
        bool integer;
        bool number;
    };
    // Integers must fit in 32 bits, so 2147483648 fails and -2147483648 passes. ".5" is a number
    // but no integer.
    const Case cases[] = {
        {"320", true, true},          {"-5", true, true},          {"29.97", false, true},
        {"2147483648", false, false}, {"-2147483648", true, true}, {"", false, false},
        {"1.2.3", false, false},      {"12a", false, false},       {".5", false, true},
        {"as source", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsIntegerText(c.text), c.integer) << c.text;
        EXPECT_EQ(IsNumberText(c.text), c.number) << c.text;
    }
}

TEST(TextUtils, SplitKeepsEmptyItems) {
    EXPECT_EQ(SplitText("a,,b", ',').size(), 3u);
    // An empty text still yields one item, the empty one.
    EXPECT_EQ(SplitText("", ',').size(), 1u);
}

TEST(TextUtils, TimeTexts) {
    EXPECT_EQ(FormatHMS(3725), "1:02:05");
    // Negative seconds come out as zero.
    EXPECT_EQ(FormatHMS(-3), "0:00:00");
    EXPECT_EQ(FormatHMS(59), "0:00:59");
    // 3723004000 is in millionths of a second: 3723.004 s is 1 h 2 min 3 s 4 ms. This form pads
    // the hours to two digits, while FormatHMS does not.
    EXPECT_EQ(FormatHMSms(3723004000LL), "01:02:03.004");
}
