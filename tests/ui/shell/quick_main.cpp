/*
 * Provides the main function of the ui_shell Qt Quick test program, with QuickTestSetup as its
 * setup object.
 */
#include "ui/support/quick_test_setup.h"

#include <QtQuickTest>

QUICK_TEST_MAIN_WITH_SETUP(ui_shell, testing_support::QuickTestSetup)
