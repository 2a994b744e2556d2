#pragma once

#include <string>

namespace Gloamvale::Testing {

// Redirects standard output or standard error (the file descriptor, so that
// C and C++ streams and child writes are all caught) into a temporary file
// until Finish() or destruction.
class CaptureOutput {
public:
    enum class Stream { Stdout, Stderr };
    explicit CaptureOutput(Stream stream);
    ~CaptureOutput();
    CaptureOutput(const CaptureOutput&) = delete;
    CaptureOutput& operator=(const CaptureOutput&) = delete;

    // Restores the stream and returns what was written meanwhile.
    std::string Finish();

private:
    int fd_;
    int saved_ = -1;
    int file_ = -1;
    std::string text_;
};

}  // namespace Gloamvale::Testing
