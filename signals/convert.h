// Whole-number conversion of texts and the errors the program raises, without any toolkit.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace verdan {

// An error raised inside a handler. The message is UTF-8; the window's error report shows it.
class EError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text that is not a whole number.
class EConvertError : public EError {
public:
    using EError::EError;
};

// A value a control refuses ("Value must be between %d and %d").
class ERangeError : public EError {
public:
    using EError::EError;
};

// A file that cannot be created or written.
class EFileError : public EError {
public:
    using EError::EError;
};

// The whole text as a signed 32-bit number: an optional sign and decimal digits, nothing else.
// Anything else, the empty text and numbers out of range included, raises EConvertError with
// "'<text>' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);

std::string IntToStr(std::int64_t value);

// The error report's rule: the message followed by "." when its last character sorts after "."
// in the character code. Every non-ASCII character (Cyrillic included) sorts after it.
std::string MessageWithFinalPeriod(std::string message);

} // namespace verdan
