/*
 * Checks that a null descriptor writes null and reads it back.
 */
#include <gtest/gtest.h>

#include "velkin/velkin.hpp"

TEST(Smoke, NullRoundTrip) {
    velkin::Json_null_descriptor d;
    EXPECT_EQ(d.to_json(), "null");
    d.from_json(" null ");
}
