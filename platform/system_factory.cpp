/*
 * Creates the one system interface that the preprocessor selected, so the other platform's header
 * is never included.
 */
#include "system_factory.h"

#if defined(_WIN32)
#include "win32_system.h"
#else
#include "linux_system.h"
#endif

namespace lptio {

std::unique_ptr<TSystemApi> CreateSystemApi() {
#if defined(_WIN32)
    return std::make_unique<TWin32System>();
#else
    return std::make_unique<TLinuxSystem>();
#endif
}

} // namespace lptio
