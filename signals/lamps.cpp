#include "lamps.h"

namespace verdan {

void UpdateLamps(TLineSignals& lines, ILampControls& lamps) {
    lamps.SetReceiveLamp(lines.ReceiveSignal());
    lamps.SetControlLamp(lines.ControlSignal());

    // While a session is under way the error lamp keeps what it last showed.
    if (lines.ControlSignal())
        return;

    // Fresh readings, one at a time and in this order: either signal seen alone is an error.
    const bool control = lines.ControlSignal();
    const bool receive = lines.ReceiveSignal();
    if (control != receive) {
        lamps.SetErrorLamp(true);
        return;
    }

    bool lit = false;
    if (lines.ControlSignal())
        lit = lines.ReceiveSignal();
    lamps.SetErrorLamp(lit);
}

} // namespace verdan
