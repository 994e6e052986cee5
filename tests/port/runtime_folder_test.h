// A test fixture with a runtime folder of its own (XDG_RUNTIME_DIR), so that each test gets a
// fresh private folder and virtual port, and the one before it comes back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <stdlib.h>

namespace verdan::testing {

class TRuntimeFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char root[] = "/tmp/verdan-test-XXXXXX";
        ASSERT_NE(::mkdtemp(root), nullptr);
        m_root = root;
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            m_oldRuntime = old;
        ::setenv("XDG_RUNTIME_DIR", root, 1);
    }
    void TearDown() override {
        if (m_oldRuntime)
            ::setenv("XDG_RUNTIME_DIR", m_oldRuntime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    std::filesystem::path m_root;

  private:
    std::optional<std::string> m_oldRuntime;
};

} // namespace verdan::testing
