/*
 * Points the stream's descriptor at a temporary file and later puts the saved descriptor back,
 * reading the file into text_. Finish does this once; later calls, including the destructor's,
 * just return text_.
 */
#include "tests/support/capture_output.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>

namespace Gloamvale::Testing {

CaptureOutput::CaptureOutput(Stream stream) : fd_(stream == Stream::Stdout ? STDOUT_FILENO : STDERR_FILENO) {
    std::fflush(stream == Stream::Stdout ? stdout : stderr);
    std::FILE* temp = std::tmpfile();
    if (temp == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        return;
    }
    // The duplicate keeps the temporary file open after fclose.
    file_ = ::dup(::fileno(temp));
    std::fclose(temp);
    saved_ = ::dup(fd_);
    ::dup2(file_, fd_);
}

CaptureOutput::~CaptureOutput() { Finish(); }

std::string CaptureOutput::Finish() {
    if (saved_ < 0) {
        return text_;
    }
    std::fflush(fd_ == STDOUT_FILENO ? stdout : stderr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    // Marks the capture finished. Writes through the redirected descriptor left the shared file
    // offset at the end, so the file is rewound before it is read.
    saved_ = -1;
    ::lseek(file_, 0, SEEK_SET);
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(file_, buffer, sizeof buffer)) > 0) {
        text_.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(file_);
    file_ = -1;
    return text_;
}

}  // namespace Gloamvale::Testing
