/*
 * Sample exports: assignment copies nothing, and the function always returns 42.
 */
#include "CNS.h"

CTRAVIQ::CTRAVIQ() {}

CTRAVIQ& CTRAVIQ::operator=(const CTRAVIQ&) {
    return *this;
}

int fnTRAVIQ() {
    return 42;
}

int nTRAVIQ = 0;
