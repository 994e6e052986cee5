// The two system sounds through the desktop's usual way of playing event sounds: the
// freedesktop sound theme, played by libcanberra. Where no sound can be played (no sound
// server, no theme, no device) the display's bell rings instead: once for the default beep,
// twice for the warning, so that the two stay apart.
#pragma once

#include "transmitter.h"

#include <QTimer>

#include <chrono>
#include <functional>

struct ca_context;

namespace verdan {

class TDesktopSound final : public ISound {
  public:
    using TBell = std::function<void()>;

    // The pause between the two rings of the warning: long enough to hear two.
    static constexpr std::chrono::milliseconds WARNING_RING_GAP{180};

    // The bell defaults to the display's bell.
    explicit TDesktopSound(TBell bell = {});
    ~TDesktopSound() override;
    TDesktopSound(const TDesktopSound&) = delete;
    TDesktopSound& operator=(const TDesktopSound&) = delete;

    void Beep(TBeep sound) override;

    // The sound theme's event id of each sound: two sounds a person tells apart.
    static const char* EventId(TBeep sound);

  private:
    bool Play(TBeep sound);

    ca_context* m_context = nullptr;
    bool m_contextFailed = false;
    TBell m_bell;
    // Rings the warning's second time through the event loop; the window thread never waits.
    QTimer m_secondRing;
};

} // namespace verdan
