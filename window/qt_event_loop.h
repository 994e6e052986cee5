// The two busy loops' sleep and event dispatch on Qt.
#pragma once

#include "event_loop.h"

namespace verdan {

class TQtEventLoop final : public IEventLoop {
  public:
    void Sleep(std::uint32_t milliseconds) override;
    // One pass over everything pending: posted events, due timer ticks, input and painting.
    // Every handler started here runs to its end (nested loops included) before this returns.
    void ProcessMessages() override;
};

} // namespace verdan
