// Utf8ToCp1251 against glibc's iconv. Any bytes: the result is never longer than the input
// (every character, malformed sequences included, becomes at most one byte). Valid UTF-8, as
// iconv decodes it: every character becomes the byte iconv gives for it in CP1251, or "?"
// where iconv has none.
#include "log_file.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <iconv.h>

namespace {

class TIconv {
  public:
    TIconv(const char* to, const char* from) : FHandle(::iconv_open(to, from)) {
        if (FHandle == reinterpret_cast<iconv_t>(-1)) {
            std::perror("iconv_open");
            std::abort();
        }
    }
    ~TIconv() { ::iconv_close(FHandle); }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;

    // The whole input converted, or nothing when iconv refuses any of it.
    std::optional<std::string> Convert(std::string_view input) {
        ::iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
        std::string output(input.size() * 4 + 16, '\0');
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        char* out = output.data();
        std::size_t outLeft = output.size();
        if (::iconv(FHandle, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0)
            return std::nullopt;
        output.resize(output.size() - outLeft);
        return output;
    }

  private:
    iconv_t FHandle;
};

[[noreturn]] void Mismatch(std::string_view input, const char* what) {
    std::fprintf(stderr, "Utf8ToCp1251 of %zu bytes:", input.size());
    for (const char c : input)
        std::fprintf(stderr, " %02X", static_cast<unsigned char>(c));
    std::fprintf(stderr, ": %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TIconv toUtf32("UTF-32LE", "UTF-8");
    static TIconv toCp1251("CP1251", "UTF-32LE");
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string encoded = verdan::Utf8ToCp1251(input);
    if (encoded.size() > input.size())
        Mismatch(input, "longer than the input");

    const std::optional<std::string> characters = toUtf32.Convert(input);
    if (!characters)
        return 0;
    std::string expected;
    for (std::size_t i = 0; i < characters->size(); i += 4) {
        const std::optional<std::string> byte = toCp1251.Convert(std::string_view(*characters).substr(i, 4));
        expected += byte && byte->size() == 1 ? *byte : "?";
    }
    if (encoded != expected)
        Mismatch(input, "differs from iconv");
    return 0;
}
