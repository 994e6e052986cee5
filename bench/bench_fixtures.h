// What the benchmarks share: a private runtime folder per run, so that a benchmark neither uses
// nor leaves behind the driver and virtual port of the user's own session, and a connection to
// a fresh virtual port inside it.
#pragma once

#include "linux_system.h"
#include "lptio.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace verdan::bench {

class TBenchRuntimeFolder {
  public:
    TBenchRuntimeFolder() {
        char root[] = "/tmp/verdan-bench-XXXXXX";
        if (!::mkdtemp(root))
            std::abort();
        m_root = root;
        ::setenv("XDG_RUNTIME_DIR", root, 1);
    }
    ~TBenchRuntimeFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    TBenchRuntimeFolder(const TBenchRuntimeFolder&) = delete;
    TBenchRuntimeFolder& operator=(const TBenchRuntimeFolder&) = delete;

  private:
    std::filesystem::path m_root;
};

class TBenchPort {
  public:
    TBenchPort() : m_connection(std::make_unique<lptio::TLptPortConnection>(m_system)) {
        if (!m_connection->IsReady())
            std::abort();
    }
    ~TBenchPort() { m_connection.reset(); }

    lptio::TLptPortConnection& Connection() { return *m_connection; }

  private:
    TBenchRuntimeFolder m_folder; // first: the connection is made inside it and ended before it goes
    lptio::TLinuxSystem m_system;
    std::unique_ptr<lptio::TLptPortConnection> m_connection;
};

} // namespace verdan::bench
