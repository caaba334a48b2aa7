// The booking poller's reply handling, open to the fuzz target and the tests.
#pragma once

#include <cstddef>

struct LogicsVantorBokning;

// Takes one reply body of the booking server into the block's booking.
void Logics_VantorBokning_Reply(LogicsVantorBokning* block, const char* body, size_t length);
// 1 while a request of the block is in flight, else 0.
int Logics_VantorBokning_InFlight(const LogicsVantorBokning* block);
