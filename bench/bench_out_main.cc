#include "bench_out.h"

int main(int argc, char *argv[]) { return bench_out(argc, argv); }
