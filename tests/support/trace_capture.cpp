#include "trace_capture.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "temp_dir.h"

namespace {
// The trace ends its lines in CR LF, as a C runtime's text mode writes them, whatever mode the
// captured descriptor has; the capture gives the text as the program formatted it.
std::string WithoutCarriageReturns(const std::string& text)
{
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            plain += text[i];
    return plain;
}
}  // namespace

TraceCapture::TraceCapture()
{
    char dir[MAX_PATH];
    char name[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    GetTempFileNameA(dir, "trc", 0, name);
    path_ = name;
    fflush(stdout);
    savedStdout_ = _dup(1);
    int file = _open(name, _O_WRONLY | _O_TRUNC | _O_BINARY);
    _dup2(file, 1);
    _close(file);
}

TraceCapture::~TraceCapture()
{
    if (savedStdout_ >= 0)
        Stop();
}

std::string TraceCapture::Text()
{
    fflush(stdout);
    return WithoutCarriageReturns(ReadFileText(path_));
}

std::string TraceCapture::Stop()
{
    if (savedStdout_ < 0)
        return std::string();
    fflush(stdout);
    _dup2(savedStdout_, 1);
    _close(savedStdout_);
    savedStdout_ = -1;
    std::string text = WithoutCarriageReturns(ReadFileText(path_));
    DeleteFileA(path_.c_str());
    return text;
}
