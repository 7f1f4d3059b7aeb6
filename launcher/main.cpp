/*
 * Passes the process's arguments to the launcher's entry function, returning its result.
 */
#include "entry/entry.h"

int main(int argc, char** argv) {
    return Launcher::launcher::main(argc, argv);
}
