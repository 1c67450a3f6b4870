/*
 * Checks the sample exports' values and that assignment returns its target.
 */
#include <gtest/gtest.h>

#include "CNS.h"

TEST(Samples, ExportedSampleItems) {
    EXPECT_EQ(fnTRAVIQ(), 42);
    EXPECT_EQ(nTRAVIQ, 0);
    CTRAVIQ a;
    CTRAVIQ b;
    EXPECT_EQ(&(a = b), &a);
}
