// One executable per output flavour; the build sets QZN_OUTPUT_FLAVOUR.
#include "run/run.h"

int main(int argc, char** argv) {
  return qzn::RunMain(argc, argv, qzn::OutputFlavour::QZN_OUTPUT_FLAVOUR);
}
