#include "filesum.h"

int main(int argc, char **argv) { return filesum_main(argc, argv); }
