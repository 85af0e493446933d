/*
 * Passes the arguments and output streams to run_cli, returning its result.
 */
#include <cstdio>

#include "fit/cli.h"

int main(int argc, char** argv) { return fit::run_cli(argc, argv, stdout, stderr); }
