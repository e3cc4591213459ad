/*
 * Passes the program's arguments to app_main and exits with its result.
 */
#include "src/main/app_main.h"

int main(int argc, char** argv) { return quenfold::app::app_main(argc, argv); }
