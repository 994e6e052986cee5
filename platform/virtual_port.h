// The virtual parallel port of the stand-in's driver: a small shared-memory file in the
// private folder that every process of the user maps, so all copies of the program see the
// same registers at once. It exists exactly while the driver runs.
#pragma once

#include "port_backend.h"
#include "system_api.h"

#include <cstdint>
#include <memory>

namespace lptio {

inline constexpr const char* VIRTUAL_PORT_FILE_NAME = "LptAccessAgent.port";

class TVirtualPort;
struct TPortMemory;

// The virtual port of the folder when it is there and whole (the user's own regular file, of
// the right size, with a valid header); nullptr otherwise. Its bases fail every access from
// the moment the file is damaged (truncated, removed, replaced: port_mapping_guard.h).
std::shared_ptr<TVirtualPort> MapVirtualPort(int folder);

// A port with the given bases in memory of this process alone, for a driver that serves its
// virtual bases itself.
std::shared_ptr<TVirtualPort> ProcessVirtualPort(std::uint32_t present);

// The bases a mapped port offers (bits as in ALL_BASES).
std::uint32_t PresentBases(const TVirtualPort& port);

// The shared memory of a mapped port (port_memory.h), for the port bench's view of it.
TPortMemory& PortMemory(const TVirtualPort& port);

// The backend of one base (slot 0 to 2) of a mapped port. A base that the port does not
// offer reads $FF and ignores writes, like an empty bus.
std::unique_ptr<TPortBackend> VirtualPortBase(std::shared_ptr<TVirtualPort> port, unsigned slot);

// Brings the port up with the given bases, in one step: ERROR_SUCCESS_CODE, or the Win32
// error that StartServiceA reports (already running, access denied). The caller holds the
// folder's lock, so the check for a running port and the publishing are one step.
DWORD StartVirtualPort(int folder, std::uint32_t present);

} // namespace lptio
