/*
 * Tests pin down setup's two JSON files from end to end: channel name checks, the exact serialized
 * text of both files, escaping and the refusal of non-UTF-8 text, launcher config validation,
 * reading install manifest paths with the unsafe flag, and byte-exact writes. Most cases are table
 * driven, and each input is written over one temporary file before it is checked.
 */
#include "apps/setup/setup_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/build_settings.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Setup {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::TempDir;
using Testing::WriteFile;

// Length is counted in bytes, so 32 letters pass and 33 fail; the last case is valid UTF-8 but
// still fails because its bytes are not ASCII.
TEST(SetupFilesTest, ChannelNames) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"dev", true},
        {"Beta_2-rc", true},
        {std::string(32, 'a'), true},
        {std::string(33, 'a'), false},
        {"", false},
        {"a.b", false},
        {"a b", false},
        {"a/b", false},
        {"\xC3\xA9t\xC3\xA9", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidChannelName(c.text), c.valid) << c.text;
    }
}

// The expected texts show keys sorted whatever order the builders use, two-space indentation and
// one final line feed; the URL is built from the same content origin constant, so the test follows
// it.
TEST(SetupFilesTest, BothFilesHaveTheirExactLayout) {
    const std::string origin(BuildSettings::kContentOrigin);
    EXPECT_EQ(SerializeSetupJson(MakeDefaultLauncherConfig("/home/p/Gloamvale", "beta")),
              "{\n"
              "  \"channel\": \"beta\",\n"
              "  \"installRoot\": \"/home/p/Gloamvale\",\n"
              "  \"manifestUrl\": \"" +
                  origin +
                  "/gloamvale/manifests/beta/launcher_manifest_v1.json\",\n"
                  "  \"schemaVersion\": 1,\n"
                  "  \"userSecretsAllowed\": false\n"
                  "}\n");

    // The largest 64-bit size must come out as the exact integer 18446744073709551615, not a
    // rounded floating-point value.
    const std::vector<SetupFileRecord> records = {
        {"GloamvaleLauncher.exe", 18446744073709551615u, std::string(64, 'a')},
        {"config/launcher.json", 0, std::string(64, 'b')},
    };
    // The launcherBuild and phase texts are the build identity's, so this expectation changes
    // whenever that identity does.
    EXPECT_EQ(SerializeSetupJson(MakeInstallManifest("dev", records, "/home/p/Gloamvale")),
              "{\n"
              "  \"channel\": \"dev\",\n"
              "  \"files\": [\n"
              "    {\n"
              "      \"path\": \"GloamvaleLauncher.exe\",\n"
              "      \"sha256\": \"" +
                  std::string(64, 'a') +
                  "\",\n"
                  "      \"size\": 18446744073709551615\n"
                  "    },\n"
                  "    {\n"
                  "      \"path\": \"config/launcher.json\",\n"
                  "      \"sha256\": \"" +
                  std::string(64, 'b') +
                  "\",\n"
                  "      \"size\": 0\n"
                  "    }\n"
                  "  ],\n"
                  "  \"installRoot\": \"/home/p/Gloamvale\",\n"
                  "  \"launcherBuild\": \"172\",\n"
                  "  \"phase\": \"0.11.22.1\",\n"
                  "  \"product\": \"Gloamvale\",\n"
                  "  \"repairSupported\": true,\n"
                  "  \"schemaVersion\": 1,\n"
                  "  \"uninstallSupported\": true\n"
                  "}\n");
    // An empty record list still writes an empty "files" array on one line; value_or turns a
    // nullopt result into text the search cannot match.
    EXPECT_NE(SerializeSetupJson(MakeInstallManifest("dev", {}, "/r")).value_or("").find("\n  \"files\": [],\n"),
              std::string::npos);
}

TEST(SetupFilesTest, RootTextsKeepBackslashesControlBytesAndUtf8AndRefuseOtherBytes) {
    const TempDir dir;
    const std::string root = "/home/p/Sp\xC3\xA9l \\ \"x\"\t\x01";
    const std::optional<std::string> text = SerializeSetupJson(MakeDefaultLauncherConfig(root, "dev"));
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(R"("installRoot": "/home/p/Sp)"
                         "\xC3\xA9"
                         R"(l \\ \"x\"\t\u0001")"),
              std::string::npos)
        << *text;
    // Writing the text and validating it again must give back the exact root, so the escaping
    // round-trips.
    ASSERT_TRUE(WriteTextFile(dir / "config" / "launcher.json", *text));
    nlohmann::json value;
    ASSERT_TRUE(IsValidLauncherConfig(dir / "config" / "launcher.json", value));
    EXPECT_EQ(value["installRoot"], root);

    // A lone 0xFF byte is not UTF-8, so serialization refuses the whole value rather than writing
    // part of it.
    EXPECT_EQ(SerializeSetupJson(MakeDefaultLauncherConfig("/home/p/\xFF", "dev")), std::nullopt);
}

// Only schemaVersion, channel and manifestUrl are judged: extra keys pass, text after the first
// JSON value is ignored and 1.0 counts as 1, while the string "1", true, a null URL, a comment, a
// top-level array or an empty file fail.
TEST(SetupFilesTest, LauncherConfigValidity) {
    const TempDir dir;
    const fs::path file = dir / "launcher.json";
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    } cases[] = {
        {"as written", *SerializeSetupJson(MakeDefaultLauncherConfig("/r", "dev")), true},
        {"extra keys", R"({"schemaVersion":1,"channel":"dev","manifestUrl":"x","more":[1]})", true},
        {"trailing text", R"({"schemaVersion":1,"channel":"dev","manifestUrl":""} trailing junk)", true},
        {"whole-number float", R"({"schemaVersion":1.0,"channel":"dev","manifestUrl":""})", true},
        {"schema 2", R"({"schemaVersion":2,"channel":"dev","manifestUrl":""})", false},
        {"schema missing", R"({"channel":"dev","manifestUrl":""})", false},
        {"schema as text", R"({"schemaVersion":"1","channel":"dev","manifestUrl":""})", false},
        {"schema true", R"({"schemaVersion":true,"channel":"dev","manifestUrl":""})", false},
        {"channel missing", R"({"schemaVersion":1,"manifestUrl":""})", false},
        {"channel number", R"({"schemaVersion":1,"channel":5,"manifestUrl":""})", false},
        {"channel invalid", R"({"schemaVersion":1,"channel":"a.b","manifestUrl":""})", false},
        {"url null", R"({"schemaVersion":1,"channel":"dev","manifestUrl":null})", false},
        {"url missing", R"({"schemaVersion":1,"channel":"dev"})", false},
        {"comment", "{\"schemaVersion\":1, // note\n\"channel\":\"dev\",\"manifestUrl\":\"\"}", false},
        {"array", R"([{"schemaVersion":1,"channel":"dev","manifestUrl":""}])", false},
        {"not JSON", "schemaVersion=1", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        WriteFile(file, c.text);
        nlohmann::json value;
        EXPECT_EQ(IsValidLauncherConfig(file, value), c.valid) << c.name;
    }
    nlohmann::json value;
    EXPECT_FALSE(IsValidLauncherConfig(dir / "missing.json", value));
    EXPECT_FALSE(IsValidLauncherConfig(dir.path(), value));
}

// Another user may leave a FIFO (or a link to one) where setup reads its own
// files: the read never waits on it, and only a regular file is taken.
TEST(SetupFilesTest, OnlyARegularFileIsReadAndNothingBlocks) {
    const TempDir dir;
    WriteFile(dir / "valid.json", *SerializeSetupJson(MakeDefaultLauncherConfig("/r", "dev")));
    // Opening a FIFO for reading with no writer blocks in a plain open, so this test would hang if
    // the reader opened it that way.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo", dir / "fifo-link");
    // A link to a valid config is refused too, so the refusal depends on the link itself, not on
    // its target.
    fs::create_symlink(dir / "valid.json", dir / "file-link");
    for (const char* name : {"fifo", "fifo-link", "file-link"}) {
        SCOPED_TRACE(name);
        nlohmann::json value;
        EXPECT_FALSE(IsValidLauncherConfig(dir / name, value));
        std::vector<fs::path> paths;
        // unsafe starts true, so a false result proves the reader cleared it.
        bool unsafe = true;
        EXPECT_FALSE(ReadInstallManifestPaths(dir / name, paths, unsafe));
        EXPECT_FALSE(unsafe);
    }
}

TEST(SetupFilesTest, InstallManifestPaths) {
    const TempDir dir;
    const fs::path file = dir / "install_manifest.json";
    struct Case {
        const char* name;
        const char* files;
        bool read;
        bool unsafe;
        // Paths read before a failure stay in the list: "parent element" keeps "a.exe", and
        // "number element" stops at the 7 with unsafe false, never reaching "../x"; "./b.dll"
        // passes because only ".." elements are refused.
        std::vector<fs::path> paths;
    } cases[] = {
        {"plain", R"([{"path":"a.exe","size":1},{"path":"config/launcher.json"},{"path":"./b.dll"}])", true, false,
         {"a.exe", "config/launcher.json", "./b.dll"}},
        {"empty list", "[]", true, false, {}},
        {"parent element", R"([{"path":"a.exe"},{"path":"../outside"}])", false, true, {"a.exe"}},
        {"inner parent element", R"([{"path":"config/../../x"}])", false, true, {}},
        {"absolute", R"([{"path":"/etc/passwd"}])", false, true, {}},
        {"empty path", R"([{"path":""}])", false, true, {}},
        {"NUL byte", R"([{"path":"notes.txt\u0000.dll"}])", false, true, {}},
        {"line feed", R"([{"path":"a\nb.dll"}])", false, true, {}},
        {"escape byte", R"([{"path":"config/\u001b.dll"}])", false, true, {}},
        {"delete byte", R"([{"path":"a\u007f.dll"}])", false, true, {}},
        {"number element", R"([{"path":"a.exe"},7,{"path":"../x"}])", false, false, {"a.exe"}},
        {"no path member", R"([{"size":1}])", false, false, {}},
        {"path not text", R"([{"path":["a"]}])", false, false, {}},
        {"files not a list", R"({"path":"a"})", false, false, {}},
    };
    for (const Case& c : cases) {
        // Each case's list becomes the "files" member of an object with schemaVersion 1, rewritten
        // over the same file.
        WriteFile(file, std::string(R"({"schemaVersion":1,"files":)") + c.files + "}");
        std::vector<fs::path> paths;
        bool unsafe = true;
        EXPECT_EQ(ReadInstallManifestPaths(file, paths, unsafe), c.read) << c.name;
        EXPECT_EQ(unsafe, c.unsafe) << c.name;
        EXPECT_EQ(paths, c.paths) << c.name;
    }
    std::vector<fs::path> paths;
    bool unsafe = true;
    EXPECT_FALSE(ReadInstallManifestPaths(dir / "missing.json", paths, unsafe));
    EXPECT_FALSE(unsafe);
}

TEST(SetupFilesTest, TextFilesAreWrittenByteForByteBelowNewFolders) {
    const TempDir dir;
    const fs::path file = dir / "a" / "b" / "c.json";
    // The length argument keeps the embedded NUL, and all six bytes, CR LF included, must come
    // back unchanged, so no newline translation happens.
    ASSERT_TRUE(WriteTextFile(file, std::string("x\r\ny\0z", 6)));
    EXPECT_EQ(ReadFile(file), std::string("x\r\ny\0z", 6));
    // A regular file where a parent folder must be made makes the write fail.
    WriteFile(dir / "blocker", "");
    EXPECT_FALSE(WriteTextFile(dir / "blocker" / "c.json", "x"));
}

}  // namespace
}  // namespace Gloamvale::Setup
