/*
 * Runs nginx as a child process for tests, serving a folder over HTTPS on a loopback port. The
 * constructor tries up to five free ports. Each StartOnce writes a configuration that keeps every
 * writable path inside work_, forks and execs nginx, and then polls until the port accepts a
 * connection or the child exits. The pid_ set on success makes running() true and is what Stop
 * signals. The log readers read the files nginx writes in that same folder, polling with
 * EventuallyTrue because lines can arrive after the answer.
 */
#include "tests/support/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/loopback_socket.h"
#include "tests/support/scripted_https_server.h"
#include "tests/support/test_paths.h"

namespace Gloamvale::Testing {
namespace {

constexpr const char* kNginxProgram = "/usr/sbin/nginx";
constexpr std::chrono::milliseconds kLogWait{10000};

// Opens and closes one TCP connection to the port on 127.0.0.1. A successful connect is how
// StartOnce learns that nginx is listening.
bool CanConnect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// Waits up to `timeout` for the child to end; true when it has ended (and
// has been reaped).
bool WaitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    // A pidfd becomes readable when the process ends, so poll sleeps until then or until the
    // timeout. If pidfd_open fails, there is no wait and only the non-blocking waitpid below
    // decides.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd entry{pidfd, POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(timeout.count()));
        ::close(pidfd);
    }
    int status = 0;
    // WNOHANG reaps the child only if it has already ended. A child still running makes waitpid
    // return 0, so this returns false.
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

NginxServer::NginxServer(std::filesystem::path documentRoot) : documentRoot_(std::move(documentRoot)) {
    KeepLoopbackOffProxies();
    // A port picked as free may be taken by someone else before nginx binds it, so a failed start
    // is retried with a fresh port, five attempts at most. A port of 0 means none could be picked,
    // and that attempt is spent without starting anything.
    for (int attempt = 0; attempt < 5 && !running(); ++attempt) {
        const std::uint16_t port = PickFreeLoopbackPort();
        if (port != 0 && StartOnce(port)) {
            port_ = port;
        }
    }
    if (!running()) {
        // The object stays in place with pid_ at -1, so running() reports false and Stop does
        // nothing. nginx's error log goes into the failure message.
        ADD_FAILURE() << "nginx did not start: " << ErrorLog();
    }
}

NginxServer::~NginxServer() { Stop(); }

std::string NginxServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string NginxServer::Url(std::string_view path) const { return origin() + std::string(path); }

std::string NginxServer::AccessLog() const { return ReadAll(work_ / "access.log"); }

std::string NginxServer::AccessLogSince(std::size_t from, std::size_t lines) const {
    std::string part;
    EventuallyTrue(
        [&] {
            const std::string log = AccessLog();
            part = from < log.size() ? log.substr(from) : std::string();
            return static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n')) >= lines;
        },
        kLogWait);
    return part;
}

std::string NginxServer::AccessLogWith(std::string_view text) const {
    std::string log;
    EventuallyTrue(
        [&] {
            log = AccessLog();
            return log.find(text) != std::string::npos;
        },
        kLogWait);
    return log;
}

std::string NginxServer::ErrorLog() const { return ReadAll(work_ / "error.log"); }

bool NginxServer::StartOnce(std::uint16_t port) {
    const std::filesystem::path dir = work_.path();
    const std::filesystem::path config = dir / "nginx.conf";
    {
        std::ofstream out(config, std::ios::trunc);
        // Single process and every writable path in the private folder: the
        // server runs the same as root or as an ordinary user.
        out << "daemon off;\n"
            << "master_process off;\n"
            << "worker_processes 1;\n"
            << "pid " << (dir / "nginx.pid").string() << ";\n"
            << "error_log " << (dir / "error.log").string() << " warn;\n"
            << "events { worker_connections 256; }\n"
            << "http {\n"
            << "  log_format ranges '$request_method $request_uri $status range=$http_range';\n"
            << "  access_log " << (dir / "access.log").string() << " ranges;\n"
            << "  client_body_temp_path " << (dir / "client_body").string() << ";\n"
            << "  proxy_temp_path " << (dir / "proxy").string() << ";\n"
            << "  fastcgi_temp_path " << (dir / "fastcgi").string() << ";\n"
            << "  uwsgi_temp_path " << (dir / "uwsgi").string() << ";\n"
            << "  scgi_temp_path " << (dir / "scgi").string() << ";\n"
            << "  default_type application/octet-stream;\n"
            << "  types { application/json json; text/plain sig txt; }\n"
            << "  sendfile on;\n"
            << "  server {\n"
            << "    listen 127.0.0.1:" << port << " ssl;\n"
            << "    server_name localhost;\n"
            << "    ssl_certificate " << kServerCertFile << ";\n"
            << "    ssl_certificate_key " << kServerKeyFile << ";\n"
            << "    root " << documentRoot_.string() << ";\n"
            << "  }\n"
            << "}\n";
    }
    const std::string program = kNginxProgram;
    // -p makes nginx resolve its relative paths against the private folder. -e sends errors raised
    // before the configuration is read to the same error.log.
    const std::string prefix = dir.string() + "/";
    const std::string errorLog = (dir / "error.log").string();
    const std::string configText = config.string();
    std::vector<const char*> argv = {program.c_str(),  "-p", prefix.c_str(),     "-e",
                                     errorLog.c_str(), "-c", configText.c_str(), nullptr};
    // Opened before fork so the child only has to dup2 it onto stdin, stdout and stderr. O_CLOEXEC
    // keeps this descriptor out of nginx after exec, while the dup2 copies do not carry the flag
    // and survive.
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // Taken before fork so the child can tell whether the test process died before
    // PR_SET_PDEATHSIG took effect. In that case getppid no longer matches and the child exits
    // with 127.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(devNull);
        return false;
    }
    if (pid == 0) {
        // The server dies with the test process even when that one crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::close_range(3, ~0U, 0);
        ::execv(program.c_str(), const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(devNull);

    // Polls for up to 15 seconds, with a wait of at most 20 ms between connection attempts. A
    // child that exits first ends the attempt at once, so the constructor can move on to another
    // port.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (CanConnect(port)) {
            pid_ = pid;
            return true;
        }
        if (WaitForExit(pid, std::chrono::milliseconds(20))) {
            return false;  // most likely the port was taken meanwhile
        }
    }
    ::kill(pid, SIGKILL);
    // After SIGKILL the child is reaped so that no zombie remains from the failed attempt.
    WaitForExit(pid, std::chrono::seconds(5));
    return false;
}

void NginxServer::Stop() {
    // pid_ is positive only after a successful StartOnce, so a server that never started, or a
    // second call, does nothing.
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    // SIGTERM lets nginx exit on its own. Only if it has not ended within 10 seconds is it killed
    // and waited for again.
    if (!WaitForExit(pid_, std::chrono::seconds(10))) {
        ::kill(pid_, SIGKILL);
        WaitForExit(pid_, std::chrono::seconds(10));
    }
    pid_ = -1;
}

}  // namespace Gloamvale::Testing
