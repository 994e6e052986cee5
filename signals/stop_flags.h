// The two stop flags of the run: one byte each, false at start, on the one window thread.
#pragma once

namespace verdan {

// Set: the RX2 receiver loop is to end at its next test.
inline bool LoopStop = false;
// Set: every running transmit burst is to end before its next step.
inline bool TxStop = false;

} // namespace verdan
