#include "netsteer.h"

int main(int argc, char **argv)
{
  return netsteer_main(argc, argv);
}
