// The diagnostics redaction, fed the three switches and a text. Whatever the
// text, a secret on a line of its own after it leaves no trace, the flags
// tell whether anything changed, nothing changes with every switch off,
// every rule reads each byte of the text it reads a few times at most, a
// JSON document or JSONL record keeps its shape, and no byte the three
// first expressions would hide is left. With the fourth bit of the first byte set, the rest of the input
// instead chooses a JSON document and JSONL records from the pieces the
// property test draws from (keys of any shape, unquoted values under every
// kind of secret key, every layout, JSON inside a log message), and each
// must still load with its keys in order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apps/launcher/diagnostics/redaction.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/redaction_checks.h"
#include "tests/support/redaction_documents.h"

namespace {

using namespace Gloamvale::Launcher;

constexpr std::string_view kPlanted = "Zq9PlantedQz";
constexpr std::size_t kMostReadsPerByte = 8;
// The standard library's engine recurses per byte; longer texts would only
// test its stack.
constexpr std::size_t kLongestFloorText = 1024;

// A document and records drawn by the input's bytes keep their shape.
void CheckDrawnDocuments(const std::uint8_t* data, std::size_t size, const DiagnosticsRequest& request) {
    namespace Checks = Gloamvale::Testing;
    const Checks::Draw draw = Checks::DrawFrom(data, size);
    const std::string document = Checks::RandomRedactionDocument(draw);
    FUZZ_CHECK_MSG(Checks::JsonEvents(document).has_value(), document);
    RedactionFlags flags;
    RedactionStats stats;
    stats.recordSpans = true;
    const std::string out = RedactDiagnosticsText(document, request, flags, stats);
    const std::string shape = Checks::JsonShapeProblem(document, out);
    FUZZ_CHECK_MSG(shape.empty(), shape + " in: " + document + " out: " + out);
    const std::string records = Checks::RandomRedactionRecords(draw);
    RedactionStats recordStats;
    recordStats.recordSpans = true;
    const std::string recordsOut = RedactDiagnosticsText(records, request, flags, recordStats);
    const std::string lines = Checks::JsonLinesShapeProblem(records, recordsOut, recordStats.spans);
    FUZZ_CHECK_MSG(lines.empty(), lines + " in: " + records + " out: " + recordsOut);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    DiagnosticsRequest request;
    request.redactTokens = (data[0] & 1) != 0;
    request.redactEmails = (data[0] & 2) != 0;
    request.redactUserPaths = (data[0] & 4) != 0;
    if ((data[0] & 8) != 0) {
        CheckDrawnDocuments(data + 1, size - 1, request);
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    RedactionFlags flags;
    RedactionStats stats;
    stats.recordSpans = true;
    const std::string out = RedactDiagnosticsText(text, request, flags, stats);
    FUZZ_CHECK(flags.redactionApplied == (out != text));
    FUZZ_CHECK(flags.redactionApplied == (flags.tokensRedacted || flags.emailsRedacted || flags.userPathsRedacted));
    FUZZ_CHECK(!flags.tokensRedacted || request.redactTokens);
    FUZZ_CHECK(!flags.emailsRedacted || request.redactEmails);
    FUZZ_CHECK(!flags.userPathsRedacted || request.redactUserPaths);
    for (const RedactionRuleWork& work : stats.rules) {
        // Of the text each pass read, which an earlier pass's markers may
        // have made longer than the input.
        FUZZ_CHECK_MSG(work.bytesVisited <= kMostReadsPerByte * std::max<std::size_t>(work.bytesRead, 16), work.rule);
    }

    namespace Checks = Gloamvale::Testing;
    const std::string shape = Checks::JsonShapeProblem(text, out);
    FUZZ_CHECK_MSG(shape.empty(), shape);
    const std::string lines = Checks::JsonLinesShapeProblem(text, out, stats.spans);
    FUZZ_CHECK_MSG(lines.empty(), lines);
    if (text.size() <= kLongestFloorText) {
        const std::vector<Checks::FloorByte> left =
            Checks::BytesBelowTheFloor(text, stats.spans, request.redactTokens, request.redactEmails);
        FUZZ_CHECK_MSG(left.empty(), left.empty() ? std::string()
                                                  : std::string(left.front().expression) + " leaves byte " +
                                                        std::to_string(left.front().at) + " of: " + std::string(text));
    }

    if (request.redactTokens && text.find(kPlanted) == std::string_view::npos) {
        for (const std::string_view line : {"password=", "Authorization: Digest username=\"a\", response=\""}) {
            const std::string planted = std::string(text) + "\n" + std::string(line) + std::string(kPlanted) + "\n";
            FUZZ_CHECK(RedactDiagnosticsText(planted, request).find(kPlanted) == std::string::npos);
        }
    }
    return 0;
}
