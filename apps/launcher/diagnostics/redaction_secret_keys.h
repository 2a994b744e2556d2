#pragma once

// Which keys name a secret, and which of their values are facts about it.

#include <array>
#include <cstddef>
#include <string_view>

namespace Gloamvale::Launcher::Redaction {

enum class SecretKey { None, Plural, Token, Authorization, Cookie, Password };

// One of the values the programs write for secret-named keys or a state of a
// credential that hosts report ("present", "expired", "not stored").
bool IsStateWord(std::string_view word);

// The length of the state of more than one word ("not stored") that begins
// the value; 0 when none does.
std::size_t LeadingStatePhrase(std::string_view value);

bool IsDigits(std::string_view word);

struct KeyClass {
    SecretKey kind = SecretKey::None;
    bool describesSecret = false;  // further words follow the one naming the secret
    bool shortWord = false;        // named by a short word ("pin", "otp", "sid")
    // A password or secret, whose value in prose runs to the end of its
    // field ("password: correct horse battery staple").
    bool phraseInProse = false;
    // PWD or OLDPWD, the working folder a shell or sudo writes: an absolute
    // path there is no password.
    bool workingFolder = false;
};

KeyClass ClassifyKey(std::string_view key);

inline KeyClass Stronger(KeyClass a, KeyClass b) { return b.kind > a.kind ? b : a; }

// A JSON number: -?digits(.digits)?([eE][+-]?digits)?
bool IsNumber(std::string_view value);

// Booleans, null and the programs' status words stay; so do numbers when the
// key goes on past the word that names the secret ("passwordMinLength",
// "tokenCount"), while a number that is the secret itself ("session_id": 7)
// goes.
bool IsKeptValue(std::string_view value, const KeyClass& key);

}  // namespace Gloamvale::Launcher::Redaction
