#pragma once

#include <QString>

namespace transfer_test {

// Runs this test program again, only `testFilter`, in a private user and mount namespace where
// the environment variable `variable` names an empty folder it may mount a file system on.
// Answers false, and runs nothing, where no such namespace can be made (the caller skips);
// otherwise it expects the child to pass its one test.
bool runInMountNamespace(const char *variable, const QString &testFilter);

} // namespace transfer_test
