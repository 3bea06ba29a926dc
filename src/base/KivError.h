#pragma once
#include <stdexcept>
#include <string>

// The program's one error type. Numeric code names its failures with paths of
// words separated by "/" ("Matrix/Multiply matrix", "LU/Singular").
class KivError : public std::runtime_error {
public:
    explicit KivError(const std::string& text) : std::runtime_error(text) {}
};
