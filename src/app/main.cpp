/*
 * Process entry point: passes the arguments to main_with with the default runtime builder.
 */
#include "run.hpp"

int main(int argc, char** argv) { return main_with(argc, argv, build_default_runtime); }
