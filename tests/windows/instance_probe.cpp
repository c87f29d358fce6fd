// A later start of the program as the single-instance rule sees it, for the tests.
//   instance_probe claim MUTEX PRODUCT   exits 0 when another instance holds MUTEX and its main
//                                        window was brought to the front, 4 when another holds
//                                        it without a main window, 3 when this one became the
//                                        instance, 1 when the claim failed
//   instance_probe arguments FILE ...    writes its arguments after FILE, one per line, as UTF-8

#include "windows_single_instance.h"

#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t **argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"claim" && argc == 4) {
        windows_host::InstanceMutex instance;
        switch (instance.claim(argv[2])) {
        case windows_host::InstanceClaim::another:
            return windows_host::bringMainWindowToFront(argv[3]) ? 0 : 4;
        case windows_host::InstanceClaim::first:
            return 3;
        case windows_host::InstanceClaim::failed:
            return 1;
        }
    }
    if (mode == L"arguments" && argc >= 3) {
        FILE *out = _wfopen(argv[2], L"wb");
        if (!out)
            return 1;
        const auto arguments = windows_host::commandLineArguments();
        // The first two are the mode and the file.
        for (std::size_t i = 2; i < arguments.size(); ++i)
            std::fprintf(out, "%s\n", arguments[i].c_str());
        std::fclose(out);
        return 0;
    }
    return 2;
}
