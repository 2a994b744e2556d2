// Signs files with the test configuration's key, the way the release side
// signs packages, manifests and executables: writes "<file>.sig" (the
// Ed25519ph signature hex and a line feed) and prints the file's SHA-256.
//
//   gloamvale_sign_file <file>...
#include <cstdio>
#include <exception>

#include "tests/support/signing.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gloamvale_sign_file <file>...\n");
        return 2;
    }
    try {
        const Gloamvale::Testing::SigningKey& key = Gloamvale::Testing::TestSigningKey();
        std::printf("public-key=%s\n", Gloamvale::Testing::PublicKeyHex(key).c_str());
        for (int i = 1; i < argc; ++i) {
            const std::filesystem::path file = argv[i];
            const std::filesystem::path signature = Gloamvale::Testing::WriteSignatureFile(key, file);
            std::printf("signature=%s\nsha256=%s\n", signature.c_str(),
                        Gloamvale::Testing::Sha256HexOfFile(file).c_str());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gloamvale_sign_file: %s\n", error.what());
        return 1;
    }
    return 0;
}
