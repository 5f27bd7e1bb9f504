// Captures what the code under test writes to standard output (the trace) into a string, its
// lines ending in LF as the program formatted them (the trace writes CR LF).
#pragma once
#include <string>

class TraceCapture {
public:
    TraceCapture();   // starts capturing
    ~TraceCapture();  // stops if still capturing
    std::string Stop();  // stops and returns everything written since the start
    std::string Text();  // what was written so far, capture going on
private:
    int savedStdout_;
    std::string path_;
};
