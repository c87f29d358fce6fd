// Linked for Windows by the test windows_units_compile, with the program's compiled resources: the
// host's Windows units make a program, so every system function they call resolves against the
// libraries the Windows build links, and the resources link beside the toolchain's own.

#include "windows_single_instance.h"
#include "windows_title_bar.h"

int main() {
    windows_host::InstanceMutex instance;
    if (instance.claim(L"Tarvik_LinkCheck_SingleInstance") == windows_host::InstanceClaim::another)
        windows_host::bringMainWindowToFront(L"Tarvik");
    const windows_host::MainWindowMark mark(nullptr, L"Tarvik_LinkCheck");
    windows_host::TitleBarMode titleBar(nullptr);
    titleBar.follow();
    if (windows_host::commandLineArguments().size() > 1 && windows_host::utf8Argument(L"x").empty())
        return 2;
    if (windows_host::setCloaked(nullptr, true))
        return 3;
    return windows_host::setDarkTitleBar(nullptr, true) ? 0 : 1;
}
