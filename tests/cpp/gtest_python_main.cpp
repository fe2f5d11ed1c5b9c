// Runs the C++ unit tests inside an initialised interpreter, because the
// helpers under test may report through the debug-output facility.
#include "common/compat.h"
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    Py_Initialize();
    int rc = RUN_ALL_TESTS();
    Py_Finalize();
    return rc;
}
