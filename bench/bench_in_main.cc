#include "bench_in.h"

int main(int argc, char *argv[]) { return bench_in(argc, argv); }
