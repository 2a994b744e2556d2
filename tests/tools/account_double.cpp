// gloamvale_account_double [--port N]: a stand-in account service for the demo.
// Serves HTTPS on loopback with the test CA's certificate: "/api/health" is
// online and every sign-in gets a fresh session. Prints its base URL, then runs
// until standard input closes.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/support/account_service_double.h"

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    if (argc == 3 && std::string(argv[1]) == "--port") {
        port = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 10));
    } else if (argc != 1) {
        std::cerr << "usage: gloamvale_account_double [--port N]\n";
        return 2;
    }
    Gloamvale::Testing::AccountServiceDouble service(port);
    service.Answer("/api/auth/login",
                   {200, Gloamvale::Testing::AccountSessionBody("7f3c9a52-0d4e-4b8a-9c61-5e2f80a1d3b7",
                                                                "demo-access-token-8c41f2"),
                    {}});
    std::cout << service.baseUrl() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
