// The booking poller's reply handling, open to the fuzz target and the tests.
#pragma once

#include <cstddef>

struct LogicsVantorBokning;

// Takes one reply body of the booking server into the block's booking.
void Logics_VantorBokning_Reply(LogicsVantorBokning* block, const char* body, size_t length);
