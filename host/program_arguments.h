#pragma once

#include <QByteArray>

#include <vector>

// The arguments this process was started with after the program's name, each as UTF-8 text; one
// that is no valid text becomes empty. Taken before the GUI application would read its own
// options among them (-platform, -qwindowtitle, ...): to this program none is an option. On
// Windows they come from the process's command line (UTF-16), elsewhere from `argv`.
std::vector<QByteArray> programArguments(int argc, char **argv);
