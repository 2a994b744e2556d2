#pragma once

// ASCII character classes that do not depend on the C locale, for the
// scanners of outside text (redaction, echo checks).
namespace Gloamvale::Core::Ascii {

constexpr bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsLetter(char c) { return IsUpper(c) || IsLower(c); }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr char ToLower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
// The value of a hexadecimal digit, or -1 for any other character.
constexpr int HexDigitValue(char c) {
    if (IsDigit(c)) {
        return c - '0';
    }
    c = ToLower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace Gloamvale::Core::Ascii
