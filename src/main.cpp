/*
 * Program entry: returns runApplication's exit status for these arguments.
 */
#include "app/Bootstrap.h"

int main(int argc, char** argv) {
    return kivo::runApplication(argc, argv);
}
