// Keeps a mapping of the virtual port from taking its process down when the port file is
// damaged under it. Another process of the user may truncate the file, remove it, or put a
// file of another kind in its place; the mapping then no longer reaches the port that the
// other copies use. A guarded mapping notices this and reports it as failed, so that the
// driver can fail its calls as a failing device would:
//   - a truncated file makes the next access beyond its end raise SIGBUS; the handler puts
//     anonymous zeroed memory in place of the mapping, so the access completes (a read gives
//     0) and the mapping is failed;
//   - any change of the folder entry of the port file (removed, renamed, replaced, written,
//     truncated, its mode changed) wakes a watcher thread, which fails the mapping, zeroed
//     memory again in its place, when the entry is no longer the mapped file, whole, with its
//     header unchanged.
// Failed() is one relaxed load, so the guard costs next to nothing per register access; the
// checks run only when the folder changes or an access faults.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include <sys/stat.h>

namespace lptio {

class TPortMappingGuard {
  public:
    // An unguarded mapping, never failed.
    TPortMappingGuard() = default;
    // Guards the mapping of `length` bytes at `address` of the file `name` in the open folder
    // `folder` (the descriptor is not kept), whose identity is `file` and whose first
    // `headerSize` bytes are the unchanging header. Valid() is false when no slot or watch
    // could be had.
    TPortMappingGuard(void* address, std::size_t length, int folder, const std::string& name,
                      const struct stat& file, std::size_t headerSize);
    TPortMappingGuard(TPortMappingGuard&& other) noexcept;
    TPortMappingGuard& operator=(TPortMappingGuard&&) = delete;
    TPortMappingGuard(const TPortMappingGuard&) = delete;
    // Stops guarding; the mapping itself is the owner's to unmap, afterwards.
    ~TPortMappingGuard();

    bool Valid() const { return FSlot >= 0; }
    // Whether the mapping failed; it stays failed. The flag lives as long as the process, so
    // an accessor may keep a pointer to it and test it with one relaxed load.
    const std::atomic<bool>* FailedFlag() const;
    bool Failed() const { return FailedFlag()->load(std::memory_order_relaxed); }

  private:
    int FSlot = -1;
};

} // namespace lptio
