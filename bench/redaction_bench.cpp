// The diagnostics redaction (all three switches on) per byte, next to raw
// tools on the same text in the same run:
//   - redact/<shape>/<size>: the worst shapes of line the redaction tests
//     know, each one line made by repeating a piece, at 64 KiB and at 8 MiB;
//     ns_per_byte (shown with an "s" after it: an inverted rate) must stay
//     flat from one size to the other;
//   - redact/log_file/256KiB: a generated log file, JSONL records (some with
//     passwords, tokens, API keys, Authorization headers, e-mail addresses,
//     URLs with credentials) between plain log lines;
//   - copy/...: a copy of the same text, the least any pass costs;
//   - regex/...: the three regular expressions the redaction is defined by,
//     applied with std::regex_replace one after the other. Only at 64 KiB,
//     and only where a first pass in a child process finished within a few
//     seconds: std::regex recurses once per byte it matches, so on long
//     lines it overflows its stack, and it is quadratic on some shapes. On
//     the log file it runs line by line, which its stack holds.
// bench/redaction_vs_before.sh runs it against the code before a change and
// prints the ratios.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "apps/launcher/diagnostics/redaction.h"
#include "tests/support/redaction_checks.h"

namespace {

using namespace Gloamvale;

constexpr std::size_t kSmall = 64 * 1024;
constexpr std::size_t kLarge = 8 * 1024 * 1024;
constexpr std::size_t kLogFile = 256 * 1024;
constexpr unsigned kRegexSecondsAtMost = 5;

struct Shape {
    const char* name;
    std::string_view prefix;
    std::string_view piece;
};

// A representative set of the shapes the redaction tests read as worst.
const std::vector<Shape>& Shapes() {
    static const std::vector<Shape> shapes = {
        {"form_encoded_keys", "", "token=a,"},
        {"unclosed_single_quotes", "", "token='a "},
        {"unclosed_double_quotes", "", "secret: \"a "},
        {"unclosed_quotes_json_in_json", "", "\\\"token\\\": \\\"a "},
        {"password_over_blanks", "password=", "a "},
        {"at_signs_in_a_row", "", "a@"},
        {"encoded_at_signs", "", "x%40y "},
        {"keys_packed_in_a_value", "", "pass:token=pwd=' "},
        {"escapes_of_escapes", "", "%252F%2525%25"},
        {"home_folders", "", "/home/ann/x "},
        {"slashes_no_credential", "https://u:x/", "a://u:x/"},
        {"kept_flags", "", "hasPassword=true "},
    };
    return shapes;
}

// Whole pieces, a few bytes past `size`: where a line cut a piece, the
// rules would read a different end at each size.
std::string ShapeText(const Shape& shape, std::size_t size) {
    std::string text(shape.prefix);
    text.reserve(size + shape.piece.size());
    while (text.size() < size) {
        text += shape.piece;
    }
    return text;
}

// JSONL records and plain lines, about a fifth of them carrying a secret.
std::string LogFileText(std::size_t size) {
    std::mt19937 random(20260105);
    const std::vector<std::string_view> components = {"updater", "launcher", "net", "vdp", "gui"};
    std::string text;
    for (unsigned line = 0; text.size() < size; ++line) {
        const std::string ts = "2026-01-05T12:" + std::to_string(10 + line / 600 % 50) + ":" +
                               std::to_string(10 + line / 10 % 50) + "." + std::to_string(100 + line % 900) + "Z";
        const std::string component(components[random() % components.size()]);
        const std::string n = std::to_string(random() % 1000000);
        switch (random() % 10) {
            case 0:
                text += "{\"ts\":\"" + ts + "\",\"level\":\"debug\",\"component\":\"" + component +
                        "\",\"msg\":\"sign-in\",\"user\":\"ann.smith" + n +
                        "@example.com\",\"password\":\"hunter2-" + n + "\"}\n";
                break;
            case 1:
                text += "{\"ts\":\"" + ts + "\",\"level\":\"info\",\"request\":{\"url\":\"https://player:pa55" + n +
                        "@cdn.example.net/packages/client.vdp?access_token=tk" + n +
                        "&part=3\",\"headers\":{\"Authorization\":\"Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI" + n +
                        "In0.c2lnbmF0dXJl\",\"Accept\":\"*/*\"}},\"api_key\":\"AKIA" + n + "QX\"}\n";
                break;
            case 2:
                text += ts + " DEBUG [" + component + "] GET https://api.example.com/v1/session?token=" + n +
                        "abc&region=eu -> 200 (user pilot" + n + "@mail.example.org)\n";
                break;
            case 3:
            case 4:
            case 5:
                text += "{\"ts\":\"" + ts + "\",\"level\":\"info\",\"component\":\"" + component +
                        "\",\"msg\":\"chunk verified\",\"chunk\":" + n +
                        ",\"bytes\":1048576,\"path\":\"/home/ann/.local/share/gloamvale/cache/" + n +
                        ".part\",\"hasPassword\":true,\"token\":\"absent\"}\n";
                break;
            case 6:
            case 7:
                text += ts + " INFO  [" + component + "] downloaded " + n +
                        " bytes from https://cdn.gloamvale.example/packages/client.vdp in 412 ms\n";
                break;
            default:
                text += ts + " WARN  [" + component + "] retrying in 2s (attempt " + std::to_string(line % 5) +
                        ") after a timeout; state=pending queue=" + n + "\n";
                break;
        }
    }
    return text;
}

Launcher::DiagnosticsRequest AllSwitchesOn() {
    Launcher::DiagnosticsRequest request;
    request.redactTokens = true;
    request.redactEmails = true;
    request.redactUserPaths = true;
    return request;
}

// The three expressions as the redaction is defined by them: ECMAScript,
// case-insensitive, the key-value and query token ones keeping their
// group 1 before the marker.
std::string RegexRedact(const std::string& text) {
    const auto flags = std::regex::ECMAScript | std::regex::icase;
    static const std::regex keyValue(std::string(Testing::kKeyValueExpression), flags);
    static const std::regex queryToken(std::string(Testing::kQueryTokenExpression), flags);
    static const std::regex email(std::string(Testing::kEmailExpression), flags);
    std::string out = std::regex_replace(text, keyValue, "$1<redacted>");
    out = std::regex_replace(out, queryToken, "$1<redacted>");
    return std::regex_replace(out, email, "<redacted-email>");
}

std::string RegexRedactByLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const auto& [begin, end] : Testing::LinesOf(text)) {
        out += RegexRedact(text.substr(begin, end - begin));
        if (end < text.size()) {
            out += '\n';
        }
    }
    return out;
}

// Why std::regex cannot be timed on `text`; empty when it can. One pass in a
// child process, so that a stack overflow ends only the child.
template <typename Tool>
std::string RegexRefusal(const std::string& text, Tool tool) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(kRegexSecondsAtMost);
        try {
            benchmark::DoNotOptimize(tool(text));
        } catch (const std::regex_error&) {
            _exit(3);
        }
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return "could not start a child process";
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {};
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        return "std::regex_error";
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        return "one pass took over " + std::to_string(kRegexSecondsAtMost) + " s";
    }
    return "crashed (signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0) + ")";
}

void CountBytes(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    // Seconds per (byte * 1e-9): nanoseconds per byte.
    state.counters["ns_per_byte"] = benchmark::Counter(static_cast<double>(size) * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void Redact(benchmark::State& state, const std::string& text) {
    const Launcher::DiagnosticsRequest request = AllSwitchesOn();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Launcher::RedactDiagnosticsText(text, request));
    }
    CountBytes(state, text.size());
}

void Copy(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        std::string copy(text);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    CountBytes(state, text.size());
}

template <typename Tool>
void Regex(benchmark::State& state, const std::string& text, Tool tool) {
    if (const std::string refusal = RegexRefusal(text, tool); !refusal.empty()) {
        state.SkipWithError(("std::regex skipped: " + refusal).c_str());
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(tool(text));
    }
    CountBytes(state, text.size());
}

std::string SizeName(std::size_t size) {
    return size >= 1024 * 1024 ? std::to_string(size >> 20) + "MiB" : std::to_string(size >> 10) + "KiB";
}

void RegisterAll() {
    for (const Shape& shape : Shapes()) {
        for (const std::size_t size : {kSmall, kLarge}) {
            const std::string suffix = std::string("/") + shape.name + "/" + SizeName(size);
            benchmark::RegisterBenchmark(("redact" + suffix).c_str(), [shape, size](benchmark::State& state) {
                Redact(state, ShapeText(shape, size));
            })->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("copy" + suffix).c_str(), [shape, size](benchmark::State& state) {
                Copy(state, ShapeText(shape, size));
            })->Unit(benchmark::kMicrosecond);
            if (size == kSmall) {
                benchmark::RegisterBenchmark(("regex" + suffix).c_str(), [shape, size](benchmark::State& state) {
                    Regex(state, ShapeText(shape, size), RegexRedact);
                })->Unit(benchmark::kMicrosecond);
            }
        }
    }
    const std::string suffix = "/log_file/" + SizeName(kLogFile);
    benchmark::RegisterBenchmark(("redact" + suffix).c_str(), [](benchmark::State& state) {
        Redact(state, LogFileText(kLogFile));
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("copy" + suffix).c_str(), [](benchmark::State& state) {
        Copy(state, LogFileText(kLogFile));
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("regex" + suffix).c_str(), [](benchmark::State& state) {
        Regex(state, LogFileText(kLogFile), RegexRedactByLine);
    })->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    // The user folder rule hides the home folder the shapes and the log
    // file name.
    setenv("HOME", "/home/ann", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
