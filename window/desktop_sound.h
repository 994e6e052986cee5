// The two system sounds through the desktop's usual way of playing event sounds: the
// freedesktop sound theme, played by libcanberra. Where no sound can be played (no sound
// server, no theme, no device) the display's bell rings instead.
#pragma once

#include "transmitter.h"

#include <functional>

struct ca_context;

namespace verdan {

class TDesktopSound final : public ISound {
  public:
    using TBell = std::function<void()>;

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
};

} // namespace verdan
