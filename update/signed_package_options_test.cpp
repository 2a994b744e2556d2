/*
 * Tests ReadSignedPackageOptions through a helper that turns an argument list into argv. All five
 * values must be found in any order beside an unrelated option. Removing any one of them, emptying
 * its value, or leaving a name with no value after it must refuse the whole set.
 */
#include "update/signed_package_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Gloamvale::Update {
namespace {

// Adds a program name as argv[0] so the options start at index 1 as on a real command line. The
// returned views point into the strings of args, so those strings must outlive the result.
std::optional<SignedPackageOptions> Read(const std::vector<std::string>& args) {
    std::vector<const char*> argv = {"GloamvaleUpdater.exe"};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    return ReadSignedPackageOptions(static_cast<int>(argv.size()), argv.data());
}

// The extra "--public-key" pair is not one of the five and must be ignored. The last test also
// removes it as the final pair.
const std::vector<std::string> kAll = {"--staged-file",       "staged.vdp",   "--sha256",          "ab12",
                                       "--package-signature", "c0ffee",       "--manifest-file",   "manifest.json",
                                       "--manifest-signature", "d00d", "--public-key", "k"};

TEST(SignedPackageOptions, ReadsAllFiveInAnyOrderBesideOtherOptions) {
    const std::vector<std::string> shuffled = {"--manifest-signature", "d00d",          "--sha256",
                                               "ab12",                 "--manifest-file", "manifest.json",
                                               "--staged-file",        "staged.vdp",    "--package-signature",
                                               "c0ffee"};
    for (const std::vector<std::string>& args : {kAll, shuffled}) {
        const std::optional<SignedPackageOptions> options = Read(args);
        ASSERT_TRUE(options.has_value());
        EXPECT_EQ(options->stagedFile, "staged.vdp");
        EXPECT_EQ(options->sha256, "ab12");
        EXPECT_EQ(options->packageSignature, "c0ffee");
        EXPECT_EQ(options->manifestFile, "manifest.json");
        EXPECT_EQ(options->manifestSignature, "d00d");
    }
}

TEST(SignedPackageOptions, EachOneMissingOrEmptyRefusesAll) {
    for (const char* name :
         {"--staged-file", "--sha256", "--package-signature", "--manifest-file", "--manifest-signature"}) {
        std::vector<std::string> without;
        std::vector<std::string> empty = kAll;
        // Walks name-value pairs two at a time. The named pair is left out of without, and its
        // value is blanked in empty.
        for (std::size_t i = 0; i + 1 < kAll.size(); i += 2) {
            if (kAll[i] != name) {
                without.insert(without.end(), {kAll[i], kAll[i + 1]});
            } else {
                empty[i + 1] = "";
            }
        }
        EXPECT_FALSE(Read(without).has_value()) << name << " missing";
        EXPECT_FALSE(Read(empty).has_value()) << name << " empty";
    }
    // A name given last has no value.
    std::vector<std::string> last(kAll.begin(), kAll.end() - 2);
    last.erase(last.begin(), last.begin() + 2);
    last.push_back("--staged-file");
    EXPECT_FALSE(Read(last).has_value());
}

}  // namespace
}  // namespace Gloamvale::Update
