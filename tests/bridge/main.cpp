/*
 * Runs every bridge test through runInSandbox under the qb-bridge-test name.
 */
#include "tests/support/SandboxMain.h"

int main(int argc, char** argv)
{
    return QB::Test::runInSandbox(argc, argv, "qb-bridge-test");
}
