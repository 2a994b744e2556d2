#include "apps/launcher/diagnostics/redaction_secret_keys.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/launcher/diagnostics/redaction_scan.h"
#include "core/ascii.h"

namespace Gloamvale::Launcher::Redaction {
namespace {

// The values the programs write for secret-named keys, and the states of a
// credential that hosts report ("token: expired").
constexpr std::array<std::string_view, 27> kKeptValueWords = {
    "true",     "false",  "null",    "yes",     "no",      "present",  "absent",   "allowed",  "blocked",
    "expired",  "denied", "missing", "invalid", "revoked", "rejected", "required", "optional", "enabled",
    "disabled", "none",   "set",     "unset",   "empty",   "locked",   "pending",  "ok",       "not stored",
};

// Last: the word must end the key. The system's own keys begin with some of
// these words ("--session-handoff-file", "SessionDirectory",
// "GLOAMVALE_AUTH_CHANNEL"); a key that ends in one names the secret itself.
enum class WordMatch { EndsWith, Whole, Last };

struct SecretWord {
    std::string_view word;
    WordMatch how;
    std::string_view after;  // the word before it, when it must be this one
    SecretKey kind;
};

constexpr std::array<SecretWord, 26> kSecretWords = {{
    {"password", WordMatch::EndsWith, "", SecretKey::Password},
    {"passwd", WordMatch::EndsWith, "", SecretKey::Password},
    {"passphrase", WordMatch::EndsWith, "", SecretKey::Password},
    {"pwd", WordMatch::Whole, "", SecretKey::Password},
    {"pass", WordMatch::Last, "", SecretKey::Password},
    {"authorization", WordMatch::EndsWith, "", SecretKey::Authorization},
    {"cookie", WordMatch::EndsWith, "", SecretKey::Cookie},
    {"token", WordMatch::EndsWith, "", SecretKey::Token},
    {"secret", WordMatch::EndsWith, "", SecretKey::Token},
    {"apikey", WordMatch::EndsWith, "", SecretKey::Token},
    {"privatekey", WordMatch::EndsWith, "", SecretKey::Token},
    {"sessionid", WordMatch::EndsWith, "", SecretKey::Token},
    {"connectionstring", WordMatch::EndsWith, "", SecretKey::Token},
    {"key", WordMatch::Whole, "private", SecretKey::Token},
    {"key", WordMatch::Whole, "api", SecretKey::Token},
    {"key", WordMatch::Whole, "access", SecretKey::Token},
    {"key", WordMatch::Whole, "signing", SecretKey::Token},
    {"key", WordMatch::Whole, "encryption", SecretKey::Token},
    {"id", WordMatch::Whole, "session", SecretKey::Token},
    {"string", WordMatch::Whole, "connection", SecretKey::Token},
    {"session", WordMatch::Last, "", SecretKey::Token},
    {"sid", WordMatch::Last, "", SecretKey::Token},
    {"credentials", WordMatch::Last, "", SecretKey::Token},
    {"auth", WordMatch::Last, "", SecretKey::Token},
    {"otp", WordMatch::Last, "", SecretKey::Token},
    {"pin", WordMatch::Last, "", SecretKey::Token},
}};

// Whole keys that end in a secret word but name none: "validationToken"
// carries the fixed validation text of this system's own documents.
constexpr std::array<std::string_view, 1> kKeptKeys = {"validationtoken"};

// Whole keys of the working folder, which a shell's environment and sudo's
// log lines hold.
constexpr std::array<std::string_view, 2> kWorkingFolderKeys = {"pwd", "oldpwd"};

// Last words of a key that name something about a secret, not the secret:
// where it is kept, which kind it is, how it is checked ("sessionTokenPath",
// "passwordPolicy", "signingKeyId", "token_type"), and when something
// happened to it ("tokenExpiresAt", "passwordChangedAt").
constexpr std::array<std::string_view, 40> kDescribingWords = {
    "path", "file",    "filename", "dir",     "directory", "folder",     "endpoint", "url",
    "uri",  "host",    "policy",   "store",   "type",      "id",         "ids",      "fingerprint",
    "hint", "length",  "count",    "expires", "expiry",    "expiration", "realm",    "error",
    "name", "format",  "kind",     "scope",   "size",      "ttl",        "lifetime", "algorithm",
    "alg",  "version", "issuer",   "status",  "at",        "time",       "date",     "on",
};

bool WordIs(std::string_view word, std::string_view table, WordMatch how, bool plural) {
    if (plural) {
        if (word.empty() || word.back() != 's') {
            return false;
        }
        word.remove_suffix(1);
    }
    if (how != WordMatch::EndsWith) {
        return word == table;
    }
    return word.size() >= table.size() && word.substr(word.size() - table.size()) == table;
}

SecretKey ClassifyWord(std::string_view word, std::string_view previous, bool last) {
    SecretKey found = SecretKey::None;
    for (const SecretWord& entry : kSecretWords) {
        if ((!entry.after.empty() && previous != entry.after) || (entry.how == WordMatch::Last && !last)) {
            continue;
        }
        if (WordIs(word, entry.word, entry.how, false)) {
            found = std::max(found, entry.kind);
        } else if (WordIs(word, entry.word, entry.how, true)) {
            found = std::max(found, SecretKey::Plural);
        }
    }
    return found;
}

// The key's words, lower-cased.
std::vector<std::string> KeyWords(std::string_view key) {
    std::vector<std::string> words;
    std::string current;
    const auto flush = [&] {
        if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
    };
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (c == '_' || c == '-' || c == '.') {
            flush();
            continue;
        }
        if (Core::Ascii::IsDigit(c) && i > 0 && Core::Ascii::IsLetter(key[i - 1])) {
            flush();
        }
        if (Core::Ascii::IsUpper(c) && i > 0) {
            const char previous = key[i - 1];
            const bool nextLower = i + 1 < key.size() && Core::Ascii::IsLower(key[i + 1]);
            // "accessToken" and "APIKey" alike.
            if (Core::Ascii::IsLower(previous) || Core::Ascii::IsDigit(previous) ||
                (Core::Ascii::IsUpper(previous) && nextLower)) {
                flush();
            }
        }
        current += Core::Ascii::ToLower(c);
    }
    flush();
    return words;
}

// The key's words between its separators, lower-cased.
std::vector<std::string> SeparatedWords(std::string_view key) {
    std::vector<std::string> words(1);
    for (const char c : key) {
        if (c == '_' || c == '-' || c == '.') {
            words.emplace_back();
        } else {
            words.back() += Core::Ascii::ToLower(c);
        }
    }
    std::erase_if(words, [](const std::string& word) { return word.empty(); });
    return words;
}

// The secret word of a short key name, which must end the key.
bool IsShortWord(std::string_view word) {
    return std::any_of(kSecretWords.begin(), kSecretWords.end(), [word](const SecretWord& entry) {
        return entry.how == WordMatch::Last && entry.kind == SecretKey::Token && entry.word == word;
    });
}

KeyClass ClassifyWords(std::vector<std::string> words) {
    // Digits at the end number the secret ("password2"); they describe nothing.
    while (!words.empty() && IsDigits(words.back())) {
        words.pop_back();
    }
    KeyClass result;
    std::size_t lastSecretWord = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view previous = i > 0 ? std::string_view(words[i - 1]) : std::string_view();
        const SecretKey found = ClassifyWord(words[i], previous, i + 1 == words.size());
        if (found != SecretKey::None) {
            lastSecretWord = i;
            result.kind = std::max(result.kind, found);
        }
    }
    result.describesSecret = result.kind != SecretKey::None && lastSecretWord + 1 < words.size();
    if (result.describesSecret && std::any_of(kDescribingWords.begin(), kDescribingWords.end(),
                                              [&words](std::string_view word) { return words.back() == word; })) {
        return {};
    }
    result.shortWord = result.kind != SecretKey::None && !result.describesSecret && IsShortWord(words.back());
    result.phraseInProse = result.kind == SecretKey::Password ||
                           (result.kind == SecretKey::Token && words[lastSecretWord].ends_with("secret"));
    return result;
}

}  // namespace

bool IsStateWord(std::string_view word) {
    return std::any_of(kKeptValueWords.begin(), kKeptValueWords.end(),
                       [word](std::string_view kept) { return HasWord(word, kept); });
}

std::size_t LeadingStatePhrase(std::string_view value) {
    for (const std::string_view kept : kKeptValueWords) {
        if (kept.find(' ') != std::string_view::npos && value.size() >= kept.size() &&
            HasWord(value.substr(0, kept.size()), kept) &&
            (value.size() == kept.size() || !IsWordChar(value[kept.size()]))) {
            return kept.size();
        }
    }
    return 0;
}

bool IsDigits(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), Core::Ascii::IsDigit);
}

KeyClass ClassifyKey(std::string_view key) {
    for (const std::string_view kept : kKeptKeys) {
        if (HasWord(key, kept)) {
            return {};
        }
    }
    std::vector<std::string> words = KeyWords(key);
    KeyClass result = ClassifyWords(words);
    result.workingFolder = std::any_of(kWorkingFolderKeys.begin(), kWorkingFolderKeys.end(),
                                       [key](std::string_view folderKey) { return HasWord(key, folderKey); });
    // A key whose letter case changes inside a word ("passWord", "SeCreT",
    // "x-passWord") is also read with words only between its separators,
    // when the secret's word ends it.
    if (result.kind == SecretKey::None && words.size() > 1) {
        const KeyClass separated = ClassifyWords(SeparatedWords(key));
        if (!separated.describesSecret) {
            result = separated;
        }
    }
    return result;
}

bool IsNumber(std::string_view value) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < value.size() && Core::Ascii::IsDigit(value[i])) {
            ++i;
        }
        return i > from;
    };
    if (i < value.size() && value[i] == '-') {
        ++i;
    }
    if (!digits()) {
        return false;
    }
    if (i < value.size() && value[i] == '.') {
        ++i;
        if (!digits()) {
            return false;
        }
    }
    if (i < value.size() && (value[i] == 'e' || value[i] == 'E')) {
        ++i;
        if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
            ++i;
        }
        if (!digits()) {
            return false;
        }
    }
    return i == value.size();
}

bool IsKeptValue(std::string_view value, const KeyClass& key) {
    return IsStateWord(value) || (key.describesSecret && IsNumber(value));
}

}  // namespace Gloamvale::Launcher::Redaction
