#include "desktop_sound.h"

#include <QApplication>

#include <canberra.h>

namespace verdan {

TDesktopSound::TDesktopSound(TBell bell) : m_bell(std::move(bell)) {
    if (!m_bell)
        m_bell = [] { QApplication::beep(); };
    m_secondRing.setSingleShot(true);
    m_secondRing.setTimerType(Qt::PreciseTimer);
    m_secondRing.setInterval(WARNING_RING_GAP);
    QObject::connect(&m_secondRing, &QTimer::timeout, [this] { m_bell(); });
}

TDesktopSound::~TDesktopSound() {
    if (m_context)
        ca_context_destroy(m_context);
}

const char* TDesktopSound::EventId(TBeep sound) {
    return sound == TBeep::Warning ? "dialog-warning" : "bell";
}

bool TDesktopSound::Play(TBeep sound) {
    // The context is opened at the first sound and kept; a context that cannot be opened is
    // not tried again, so a machine without sound does not pay for it at every beep.
    if (!m_context && !m_contextFailed) {
        if (ca_context_create(&m_context) != CA_SUCCESS ||
            ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, "VERDAN", CA_PROP_APPLICATION_ID,
                                    "verdan", nullptr) != CA_SUCCESS ||
            ca_context_open(m_context) != CA_SUCCESS) {
            if (m_context)
                ca_context_destroy(m_context);
            m_context = nullptr;
            m_contextFailed = true;
        }
    }
    if (!m_context)
        return false;
    // Playing is asynchronous: the window thread does not wait for the sound.
    return ca_context_play(m_context, 0, CA_PROP_EVENT_ID, EventId(sound), CA_PROP_EVENT_DESCRIPTION,
                           sound == TBeep::Warning ? "Warning" : "Default beep", nullptr) == CA_SUCCESS;
}

void TDesktopSound::Beep(TBeep sound) {
    if (Play(sound))
        return;
    m_bell();
    if (sound == TBeep::Warning)
        m_secondRing.start();
}

} // namespace verdan
