#include "headless/runner.h"

int main(int argc, char** argv) { return pendrel::headless::run_headless(argc, argv); }
