// Answers the message boxes that the code under test shows on this thread, by caption,
// and records every box seen. A WH_CBT hook notices each box as it activates; a zero-delay
// timer then reads its text (still empty at activation) from inside the box's modal loop
// and presses the chosen button.
#pragma once
#include <windows.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct SeenBox {
    std::string caption;
    std::string text;
    HWND owner;
    int button;  // the button pressed
};

class MessageBoxAnswerer {
public:
    MessageBoxAnswerer();
    ~MessageBoxAnswerer();

    // Buttons to press for boxes with this caption, in turn; the last one repeats.
    void Answer(const std::string& caption, std::vector<int> buttons);
    void Answer(const std::string& caption, int button) { Answer(caption, std::vector<int>{button}); }
    // Called for each box before it is answered (e.g. to change the world while it is up).
    void OnBox(std::function<void(const SeenBox&)> hook) { onBox_ = std::move(hook); }

    const std::vector<SeenBox>& Seen() const { return seen_; }
    std::vector<std::string> Captions() const;

private:
    static LRESULT CALLBACK CbtProc(int code, WPARAM wParam, LPARAM lParam);
    static void CALLBACK TimerProc(HWND, UINT, UINT_PTR, DWORD);
    void Handle(HWND box);

    HHOOK hook_;
    std::map<std::string, std::vector<int>> answers_;
    std::vector<SeenBox> seen_;
    std::function<void(const SeenBox&)> onBox_;
};
