#include "trace_capture.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "temp_dir.h"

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
    return ReadFileText(path_);
}

std::string TraceCapture::Stop()
{
    if (savedStdout_ < 0)
        return std::string();
    fflush(stdout);
    _dup2(savedStdout_, 1);
    _close(savedStdout_);
    savedStdout_ = -1;
    std::string text = ReadFileText(path_);
    DeleteFileA(path_.c_str());
    return text;
}
