// What the overlay drawing stand-in records, shared by it and the tests that read it.
#pragma once

#include <cstdint>

struct IvsDrawCall {
    char name[24];
    intptr_t args[5];
};

struct IvsDrawDoubleLog {
    int count;
    IvsDrawCall calls[64];
    int openResult;
};
