/*
 * Reads ZIP archives for tests in two independent ways. ReadStoredZip parses the file itself from
 * the end record backwards: it accepts only stored members without extras or comments and demands
 * that each local header repeat its central header. It also requires members and directory to fill
 * the file with no gap, and checks each member's CRC-32. ReadZipIndependently instead runs unzip
 * -t and a Python zipfile script as child programs and decodes the script's hex lines into name
 * and byte pairs.
 */
#include "tests/support/zip_reader.h"

#include <array>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Testing {
namespace {

// Same reflected CRC-32 that ZIP stores per member, with the usual all-ones start and final
// inversion.
std::uint32_t TableCrc32(const std::string& data) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        crc = table[(crc ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

// Little-endian value of width bytes at at, built from the last byte down; bytes 50 4B 05 06 with
// width 4 give 0x06054B50. The caller keeps at+width within bytes.
std::uint32_t Le(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// Marks the archive as failed and returns a copy of it, so each check refuses in one return
// statement; members read so far stay in it.
ZipArchive Refuse(ZipArchive& archive, const std::string& why) {
    archive.ok = false;
    archive.error = why;
    return archive;
}

}  // namespace

ZipArchive ReadStoredZip(const std::filesystem::path& path) {
    ZipArchive archive;
    const std::string bytes = ReadFile(path);
    if (bytes.size() < 22) {
        return Refuse(archive, "shorter than an end record");
    }
    // The end record must be the last 22 bytes, which rules out an archive comment: its length at
    // end+20 must be 0, as must both disk numbers.
    const std::size_t end = bytes.size() - 22;
    if (Le(bytes, end, 4) != 0x06054B50 || Le(bytes, end + 4, 2) != 0 || Le(bytes, end + 6, 2) != 0 ||
        Le(bytes, end + 20, 2) != 0) {
        return Refuse(archive, "no plain end record at the end of the file");
    }
    const std::uint32_t count = Le(bytes, end + 8, 2);
    if (Le(bytes, end + 10, 2) != count) {
        return Refuse(archive, "entry counts differ");
    }
    const std::uint32_t centralSize = Le(bytes, end + 12, 4);
    const std::uint32_t centralOffset = Le(bytes, end + 16, 4);
    // Widened to 64 bits so that offset plus size cannot wrap around and match end by accident.
    if (static_cast<std::uint64_t>(centralOffset) + centralSize != end) {
        return Refuse(archive, "central directory does not end at the end record");
    }
    std::size_t central = centralOffset;
    std::size_t expectedLocal = 0;  // members must tile the file from offset 0
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each central header has 46 fixed bytes before its name, and they must lie before the end
        // record.
        if (central + 46 > end || Le(bytes, central, 4) != 0x02014B50) {
            return Refuse(archive, "bad central header " + std::to_string(i));
        }
        ZipMember member;
        const std::uint32_t method = Le(bytes, central + 10, 2);
        member.crc32 = Le(bytes, central + 16, 4);
        const std::uint32_t compressed = Le(bytes, central + 20, 4);
        const std::uint32_t size = Le(bytes, central + 24, 4);
        const std::uint32_t nameLength = Le(bytes, central + 28, 2);
        const std::uint32_t extras = Le(bytes, central + 30, 2) + Le(bytes, central + 32, 2);
        member.localHeaderOffset = Le(bytes, central + 42, 4);
        // Only method 0 with equal sizes and no extra field or comment passes; the name must also
        // end before the end record.
        if (method != 0 || compressed != size || extras != 0 || central + 46 + nameLength > end) {
            return Refuse(archive, "central header " + std::to_string(i) + " is not a plain stored member");
        }
        member.name = bytes.substr(central + 46, nameLength);
        central += 46 + nameLength;

        // central has already moved past this header, so central - 46 - nameLength is its start;
        // its offset 6 lines up with offset 4 of the local header, and the 26 compared bytes
        // include the extra-field length, which the local header must keep at 0.
        const std::size_t local = member.localHeaderOffset;
        // expectedLocal starts at 0 and moves past each member's data, so the first member must
        // begin the file and each next one must follow its predecessor directly.
        if (local != expectedLocal || local + 30 > centralOffset || Le(bytes, local, 4) != 0x04034B50) {
            return Refuse(archive, "bad local header for " + member.name);
        }
        // Version, flags, method, time and date, CRC, sizes and name length
        // must agree with the central header byte for byte.
        if (bytes.compare(local + 4, 26, bytes, central - 46 - nameLength + 6, 26) != 0 ||
            Le(bytes, local + 28, 2) != 0) {
            return Refuse(archive, "local and central headers differ for " + member.name);
        }
        // The local header must repeat the name, and the data must end before the central
        // directory.
        if (bytes.compare(local + 30, nameLength, member.name) != 0 ||
            local + 30 + nameLength + size > centralOffset) {
            return Refuse(archive, "local name or data out of place for " + member.name);
        }
        member.data = bytes.substr(local + 30 + nameLength, size);
        if (TableCrc32(member.data) != member.crc32) {
            return Refuse(archive, "CRC mismatch for " + member.name);
        }
        expectedLocal = local + 30 + nameLength + size;
        archive.members.push_back(std::move(member));
    }
    // The last member's data must end exactly where the central directory starts, and the central
    // headers exactly at the end record.
    if (expectedLocal != centralOffset || central != end) {
        return Refuse(archive, "records do not tile the file");
    }
    archive.ok = true;
    return archive;
}

IndependentZipView ReadZipIndependently(const std::filesystem::path& path) {
    IndependentZipView view;
    // The exit code alone is not taken as a pass; the summary line must appear too, and both
    // output streams are kept for messages.
    const ProgramRun unzip = RunProgram("/usr/bin/unzip", {"-t", path.string()});
    view.unzipOutput = unzip.out + unzip.err;
    view.unzipTestPassed = unzip.exitCode == 0 && unzip.out.find("No errors detected") != std::string::npos;

    // Names and bytes as hex, one member a line, after zipfile's own test.
    static const char* const kScript =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    bad = z.testzip()\n"
        "    if bad is not None:\n"
        "        sys.exit('bad member: ' + bad)\n"
        "    for info in z.infolist():\n"
        "        sys.stdout.write(info.orig_filename.encode('cp437', 'replace').hex() + ' ' +"
        " z.read(info).hex() + '\\n')\n";
    // Output is hex so any bytes in names and data survive the line-by-line reading below; names
    // are re-encoded to cp437 with replacement, so characters it cannot hold come out changed. A
    // bad member makes the script exit non-zero.
    const ProgramRun python = RunProgram("/usr/bin/python3", {"-c", kScript, path.string()});
    view.pythonOutput = python.out + python.err;
    view.pythonReadPassed = python.exitCode == 0;
    // Decodes hex pairs; a trailing odd digit is ignored.
    const auto fromHex = [](const std::string& hex) {
        std::string out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        return out;
    };
    std::size_t start = 0;
    // Lines are parsed only when the script passed. Each is split at its first space, so a member
    // with no bytes gives "name " and an empty second part.
    while (view.pythonReadPassed && start < python.out.size()) {
        const std::size_t lineEnd = python.out.find('\n', start);
        const std::string line = python.out.substr(start, lineEnd - start);
        const std::size_t blank = line.find(' ');
        view.pythonMembers.emplace_back(fromHex(line.substr(0, blank)), fromHex(line.substr(blank + 1)));
        start = lineEnd + 1;
    }
    return view;
}

}  // namespace Gloamvale::Testing
