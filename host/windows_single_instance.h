#pragma once

// A start of the program on Windows, before Qt: the one-instance rule and the command line. Free
// of Qt so that it builds with the Windows toolchain alone.

#include <string>
#include <vector>

namespace windows_host {

enum class InstanceClaim {
    first,   // this process holds the mutex
    another, // an instance runs (the mutex exists, or it is not ours to open)
    failed,  // the mutex could not be created for another reason
};

// Holds the named mutex of the running instance for the life of the object.
class InstanceMutex {
public:
    InstanceMutex() = default;
    ~InstanceMutex();
    InstanceMutex(const InstanceMutex &) = delete;
    InstanceMutex &operator=(const InstanceMutex &) = delete;

    InstanceClaim claim(const std::wstring &name);

private:
    void *m_handle = nullptr;
};

// Marks `window` (a window handle) as the main window of the program named `productName`, for the
// life of the object. The mark is a window property, to be removed before the window is destroyed.
class MainWindowMark {
public:
    MainWindowMark(void *window, const std::wstring &productName);
    ~MainWindowMark();
    MainWindowMark(const MainWindowMark &) = delete;
    MainWindowMark &operator=(const MainWindowMark &) = delete;

private:
    void *m_window;
    std::wstring m_name;
};

// Brings the marked main window of a running instance to the front, restored when minimised; one
// not shown yet is left to show itself. Answers whether there was one. Found by its mark alone:
// its title may be the program's own (or anything the app sets).
bool bringMainWindowToFront(const std::wstring &productName);

// The arguments this process was started with after the program's name, split as the system
// splits a command line, each as UTF-8 text; one that is no valid UTF-16 text (a lone surrogate
// half) becomes empty.
std::vector<std::string> commandLineArguments();
// One argument as UTF-8 text; empty when it is no valid UTF-16 text.
std::string utf8Argument(const std::wstring &argument);

} // namespace windows_host
