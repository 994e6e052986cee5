// The three lamps of the window: the receive signal, the control signal, and the error lamp
// that lights when a signal is seen while no session is under way.
#pragma once

#include "line_signals.h"

namespace verdan {

// A lamp is lit while its button is enabled.
class ILampControls {
  public:
    virtual ~ILampControls() = default;
    virtual void SetReceiveLamp(bool lit) = 0; // SpeedButton1
    virtual void SetControlLamp(bool lit) = 0; // SpeedButton3
    virtual void SetErrorLamp(bool lit) = 0;   // SpeedButton6
};

// One tick of Timer1: three to seven signal evaluations, each with a fresh register read.
// An evaluation that raises ends the tick there; the lamps set before it keep their new state.
void UpdateLamps(TLineSignals& lines, ILampControls& lamps);

} // namespace verdan
