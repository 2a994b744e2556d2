#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace Gloamvale::Testing {

// A real content host for tests: nginx serving the files below a folder over
// HTTPS (with range requests) on an ephemeral loopback port, with the test
// CA's server certificate. Its configuration, pid, temporary and log files
// live in a private temporary folder, so it needs no privileges. Started by
// the constructor, stopped by the destructor.
class NginxServer {
public:
    explicit NginxServer(std::filesystem::path documentRoot);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool running() const { return pid_ > 0; }
    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:<port>"
    std::string origin() const;
    // origin() followed by `path` (which begins with "/").
    std::string Url(std::string_view path) const;
    const std::filesystem::path& documentRoot() const { return documentRoot_; }
    // One line per request: "<method> <uri> <status> range=<Range header or ->".
    // nginx writes a request's line after it has sent the answer, so a client
    // that has its answer may read the log before the line is there: checks
    // for lines that must be there wait with the two readers below.
    std::string AccessLog() const;
    // The log from byte `from` on, once that part holds `lines` lines (or
    // what it holds after 10 s).
    std::string AccessLogSince(std::size_t from, std::size_t lines) const;
    // The log once it contains `text` (or what it holds after 10 s).
    std::string AccessLogWith(std::string_view text) const;
    std::string ErrorLog() const;

private:
    bool StartOnce(std::uint16_t port);
    void Stop();

    std::filesystem::path documentRoot_;
    TempDir work_{"gloamvale-nginx"};
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace Gloamvale::Testing
